// Child processes and signals. Spawning uses posix_spawn (never a bare fork), so a process that
// holds SQLite connections or threads can start children safely.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvix::platform {

struct SpawnOptions {
  std::optional<std::filesystem::path> working_dir;
  // Files that receive the child's output, opened for appending (created 0600). Unset: inherited.
  std::optional<std::filesystem::path> stdout_file;
  std::optional<std::filesystem::path> stderr_file;
  bool discard_output = false;  // send both streams to /dev/null instead
  bool new_session = false;     // detach from this process's session (setsid)
  std::map<std::string, std::string> extra_env;  // added to (or replacing in) the inherited env
};

// A started child, tracked by its handle until it is waited for.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() = default;  // a child still running is left running

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }

  // True while the child has not ended (reaps it when it has).
  bool running();
  // Waits up to `timeout` (forever when unset); the exit status (128 + signal when killed), or
  // nothing when it is still running.
  std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  void terminate();  // SIGTERM
  void kill();       // SIGKILL
  std::optional<int> exit_status() const { return status_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Starts argv[0] (searched on PATH when it has no slash). Throws std::system_error on failure.
ChildProcess spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Whether a process with this id exists and may be signalled by this one (signal 0). A process of
// another user does not count: after a reboot a stale id can name a system process.
bool process_alive(pid_t pid);

// Sends a signal to a process; false when it does not exist.
bool send_signal(pid_t pid, int signal);

// This process's id.
pid_t current_pid();

// Full path of the running executable.
std::filesystem::path current_executable();

}  // namespace tarvix::platform
