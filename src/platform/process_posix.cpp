/*
 * Starts children with posix_spawnp, applying output redirection, a clean signal state, an
 * optional new session and a merged environment, and tracks each child by pid until it is reaped.
 * A ChildProcess records its exit status on the first successful waitpid. After that it answers
 * from the record and never waits for or signals the pid again, so a reused id is left alone.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace tarvix::platform {
namespace {

// Normal exits keep their code and deaths by signal map to 128 plus the signal, so SIGKILL (9)
// gives 137; any other state yields nothing.
std::optional<int> decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return std::nullopt;
}

// The environment of the child: ours, with the extra entries added or replaced.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** env = environ; env != nullptr && *env != nullptr; ++env) {
    std::string entry(*env);
    auto eq = entry.find('=');
    // Inherited entries whose name is overridden are dropped before the extras are appended, so
    // each overridden name appears once; an entry without '=' is kept.
    if (eq != std::string::npos && extra.contains(entry.substr(0, eq))) continue;
    entries.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

  void append_to(int fd, const std::filesystem::path& file) {
    posix_spawn_file_actions_addopen(&actions_, fd, file.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
  }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
  other.status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  pid_ = other.pid_;
  status_ = other.status_;
  other.pid_ = -1;
  other.status_.reset();
  return *this;
}

bool ChildProcess::running() {
  if (!valid() || status_) return false;
  int raw = 0;
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == 0) return true;
  if (done == pid_) status_ = decode_status(raw).value_or(-1);
  else status_ = -1;  // not our child any more (already reaped elsewhere)
  return false;
}

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  if (!valid()) return std::nullopt;
  if (status_) return status_;
  if (!timeout) {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = decode_status(raw).value_or(-1);
    return status_;
  }
  auto deadline = std::chrono::steady_clock::now() + *timeout;
  // Polls every 20 ms until the deadline; a zero timeout checks once and returns nothing while the
  // child still runs.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void ChildProcess::terminate() {
  // Nothing is sent after the child has been reaped, since its id may by then name another
  // process.
  if (valid() && !status_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (valid() && !status_) ::kill(pid_, SIGKILL);
}

ChildProcess spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::invalid_argument("spawn: empty command");
  SpawnFileActions actions;
  if (options.discard_output) {
    actions.append_to(STDOUT_FILENO, "/dev/null");
    actions.append_to(STDERR_FILENO, "/dev/null");
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // File actions run in order, so a stdout_file or stderr_file opened here replaces the /dev/null
  // set just above.
  if (options.stdout_file) actions.append_to(STDOUT_FILENO, *options.stdout_file);
  if (options.stderr_file) actions.append_to(STDERR_FILENO, *options.stderr_file);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
  // The working directory is applied only with glibc 2.29 or later; elsewhere it is left
  // unchanged.
  if (options.working_dir) {
    posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir->c_str());
  }
#endif

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no blocked signals and with the listed signals at their default action,
  // so this process's mask and its settings for those signals do not carry over.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&default_signals, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &default_signals);
#ifdef POSIX_SPAWN_SETSID
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // env_entries owns the strings that env points into, so it must live until posix_spawnp returns;
  // argv and args are tied the same way.
  auto env_entries = child_environment(options.extra_env);
  std::vector<char*> env;
  for (auto& entry : env_entries) env.push_back(entry.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], actions.get(), &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + argv[0]);
  return ChildProcess(pid);
}

// A positive pid is required because kill with 0 or a negative id signals a process group; another
// user's process fails with EPERM and counts as not alive.
bool process_alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

bool send_signal(pid_t pid, int signal) { return pid > 0 && ::kill(pid, signal) == 0; }

pid_t current_pid() { return ::getpid(); }

std::filesystem::path current_executable() {
  std::error_code ec;
  // When /proc/self/exe cannot be read, the result is an empty path.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

}  // namespace tarvix::platform
