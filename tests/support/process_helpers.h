// Process-level test helpers: a free loopback port, plain HTTP calls, and the real tarvix binary
// started in a role with an isolated data folder and port.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace tarvix::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
  int status = 0;  // 0: no answer (refused, timed out)
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case

  std::optional<std::string> header(const std::string& name) const;
};

// One request to 127.0.0.1:<port>. A "Host" entry in `headers` replaces the default one.
HttpResult http_request(int port, const std::string& method, const std::string& path,
                        const HttpHeaders& headers = {}, const std::string& body = "",
                        const std::string& content_type = "application/x-www-form-urlencoded",
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
HttpResult http_get(int port, const std::string& path, const HttpHeaders& headers = {});
HttpResult http_post(int port, const std::string& path, const std::string& body = "",
                     const HttpHeaders& headers = {});

// The tarvix binary of this build running in a role, ended (SIGTERM, then SIGKILL) when the
// object goes. Its output goes to "process.log" in the data folder.
class TarvixProcess {
 public:
  struct Options {
    std::filesystem::path data_dir;  // required
    int port = 0;                    // 0: a free port
    std::vector<std::string> args = {"--dashboard"};
    // Added to the defaults below, replacing any of the same name. The defaults keep the process
    // off the internet and on this test's files: TARVIX_DATA_DIR, TARVIX_PORT, TARVIX_DB_PATH
    // (in the data folder), TARVIX_INTERNET_PROBE_ADDRESS (a closed local port: offline),
    // TARVIX_TELEGRAM_BOT_API_BASE (a closed local port), TARVIX_TDJSON_PATH (the fake library),
    // TARVIX_SKIP_STARTUP=1.
    std::map<std::string, std::string> env;
    // The folder it starts in; none: this process's own.
    std::optional<std::filesystem::path> working_dir;
  };

  explicit TarvixProcess(Options options);
  ~TarvixProcess();
  TarvixProcess(const TarvixProcess&) = delete;
  TarvixProcess& operator=(const TarvixProcess&) = delete;

  // Polls GET /status until it answers 200; false when the time runs out or the process ended.
  bool wait_until_ready(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Waits for the process to end; its exit status, or nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::string output() const;

  // Names of the process's threads, e.g. "tarvix-watchdog".
  std::vector<std::string> thread_names() const;
  // Process ids whose parent is this process.
  std::vector<pid_t> children() const;

 private:
  std::filesystem::path data_dir_;
  int port_;
  platform::ChildProcess process_;
};

// The whole content of a file, empty when it cannot be read.
std::string whole_file(const std::filesystem::path& file);

// What the system tells of other processes (process_inspection_<system>.cpp): the names of a
// process's threads, the processes whose parent is `parent`, and those of them that ended and were
// not reaped (none on Windows, where an ended process leaves its parent nothing to collect).
std::vector<std::string> thread_names_of(pid_t process);
std::vector<pid_t> child_processes(pid_t parent);
std::vector<pid_t> zombie_children(pid_t parent);
// The file name of the program a process runs ("tarvix", "tarvix.exe"); empty when none runs.
std::string program_name_of(pid_t process);

// Whether the process runs; one that ended and was not reaped yet counts as ended.
bool process_running(pid_t pid);
// Ends the process at once, without a chance to clean up (SIGKILL, TerminateProcess).
void end_process(pid_t pid);
// Stops and continues the process the way a hang would hold it (SIGSTOP, SIGCONT). Windows has no
// such state that one process puts another in: there stop_process does nothing and says false.
bool stop_process(pid_t pid);
void continue_process(pid_t pid);
// Whether the process is stopped by stop_process.
bool process_stopped(pid_t pid);

}  // namespace tarvix::test
