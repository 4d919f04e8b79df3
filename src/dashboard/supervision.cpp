/*
 * Starts, stops and watches a monitor child process, and lets the dashboard take sole use of the
 * Telegram session store. MonitorSupervisor keeps its own child and an optional macOS caffeinate
 * guard under handles_, and serialises starts and stops under control_. A monitor it did not start
 * is recognised through a PID file. hold_session_store takes session_turn_, raises
 * session_store_held_ to block starts, stops any monitor and waits for the lock file; the returned
 * SessionStoreHold gives all of these back through release_session_store. A watchdog thread probes
 * the internet, logs changes of state and restarts the monitor when it should be running.
 */
#include "dashboard/supervision.h"

#include <csignal>

#include <charconv>
#include <limits>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <sstream>

#include "desktop/tray_health.h"
#include "platform/background_thread.h"
#include "platform/environment.h"
#include "platform/tcp_probe.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/system_events.h"
#include "tarvix/build_settings.h"

namespace tarvix::dashboard {
namespace {

using namespace std::chrono_literals;

// 50 probes at 100 ms give a monitor started elsewhere about 5 s to exit after SIGTERM; after that
// its PID file is removed anyway.
constexpr int STOP_PROBES = 50;
constexpr auto STOP_PROBE_INTERVAL = 100ms;
// A killed child is reaped so that its process id stops answering the signal-0 probe.
constexpr auto REAP_AFTER_KILL = 2s;
constexpr auto LOCK_FILE_RETRY = 100ms;

// Text made only of whitespace trims to the empty string.
std::string trim(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return "";
  auto end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(begin, end - begin + 1);
}

// The whole number of the PID file, or nothing when it is missing or holds anything else.
std::optional<pid_t> read_pid_file(const std::filesystem::path& file) {
  // " +1234\n" reads as 1234. Empty text, "12a" or a number outside the range of pid_t gives
  // nullopt.
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string number = trim(text.str());
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  long long value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  if (value > std::numeric_limits<pid_t>::max() || value < std::numeric_limits<pid_t>::min()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(value);
}

void remove_file(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// Monitoring counts as enabled only when the setting is exactly "1".
bool monitoring_enabled() { return store::get_setting(store::keys::MONITOR_ENABLED) == "1"; }

// "host:port" of the internet probe: the public Bot API host unless overridden.
std::pair<std::string, int> probe_address() {
  // Splits at the last colon, so "probe.host:8443" gives that host and port 8443. A port that is
  // not all digits falls back to the default address.
  if (auto address = platform::get_env("TARVIX_INTERNET_PROBE_ADDRESS")) {
    auto colon = address->rfind(':');
    if (colon != std::string::npos) {
      int port = 0;
      auto digits = std::string_view(*address).substr(colon + 1);
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (error == std::errc() && end == digits.data() + digits.size()) {
        return {address->substr(0, colon), port};
      }
    }
  }
  // Strips any scheme and cuts the host at the first slash or colon; the port is then always 443.
  std::string host = build::BOT_API_BASE;
  if (auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  host = host.substr(0, host.find_first_of("/:"));
  return {host, 443};
}

}  // namespace

SessionStoreBusyError::SessionStoreBusyError()
    : std::runtime_error(
          "O monitor ainda está sendo encerrado. Aguarde alguns segundos e tente novamente.") {}

bool internet_available() {
  auto [host, port] = probe_address();
  return platform::tcp_connect_succeeds(host, port, 3s);
}

std::string monitor_error_text(const std::string& last_error,
                               const std::string& notification_error) {
  // The last monitor error wins; the notification error is shown only when there is none.
  return last_error.empty() ? notification_error : last_error;
}

MonitorStatus monitor_status(MonitorSupervisor& supervisor, std::optional<double> now) {
  namespace keys = store::keys;
  MonitorStatus status;
  status.running = supervisor.monitor_running();
  // The heartbeat and both error settings are read inside one read_transaction on the same
  // connection.
  store::read_transaction([&](store::Connection& db) {
    auto heartbeat = store::get_setting(db, keys::MONITOR_CONNECTION_HEARTBEAT.name,
                                        keys::MONITOR_CONNECTION_HEARTBEAT.absent);
    status.monitor_connected = desktop::connection_is_fresh(heartbeat, now);
    status.monitor_error = monitor_error_text(
        store::get_setting(db, keys::MONITOR_LAST_ERROR.name, keys::MONITOR_LAST_ERROR.absent),
        store::get_setting(db, keys::MONITOR_NOTIFICATION_ERROR.name,
                           keys::MONITOR_NOTIFICATION_ERROR.absent));
  });
  return status;
}

// --- SessionStoreHold -----------------------------------------------------------------------

SessionStoreHold::SessionStoreHold(MonitorSupervisor& owner, std::unique_lock<std::mutex> turn)
    : owner_(&owner), turn_(std::move(turn)) {}

// Clearing other.owner_ leaves the moved-from hold inert, so only the new object ever releases.
SessionStoreHold::SessionStoreHold(SessionStoreHold&& other) noexcept
    : owner_(other.owner_),
      turn_(std::move(other.turn_)),
      lock_file_(std::move(other.lock_file_)),
      was_running_(other.was_running_) {
  other.owner_ = nullptr;
}

SessionStoreHold::~SessionStoreHold() { release(); }

// owner_ set to nullptr makes a second release, or the destructor after an explicit release, do
// nothing.
void SessionStoreHold::release() {
  if (owner_ == nullptr) return;
  owner_->release_session_store(*this);
  owner_ = nullptr;
}

// --- MonitorSupervisor ----------------------------------------------------------------------

MonitorSupervisor::MonitorSupervisor(SupervisorConfig config, platform::CommandRunner& commands)
    : config_(std::move(config)), commands_(commands) {}

// Stops and joins the watchdog first, because its loop calls members of this object.
MonitorSupervisor::~MonitorSupervisor() {
  if (watchdog_.joinable()) {
    watchdog_.request_stop();
    watchdog_.join();
  }
}

std::filesystem::path MonitorSupervisor::pid_file() const { return config_.data_dir / PID_FILE_NAME; }

// Gives nullopt once the own child has exited, even if its handle is still stored.
std::optional<pid_t> MonitorSupervisor::child_pid() {
  std::lock_guard lock(handles_);
  if (monitor_process_ && monitor_process_->running()) return monitor_process_->pid();
  return std::nullopt;
}

// In demo mode, running means a Telegram user id is stored and monitoring is enabled. Otherwise
// the own child is checked under handles_, and the PID file is consulted after that lock is
// released.
bool MonitorSupervisor::monitor_running() {
  if (config_.demo_mode) {
    return !store::get_setting(store::keys::TELEGRAM_USER_ID).empty() && monitoring_enabled();
  }
  {
    std::lock_guard lock(handles_);
    if (monitor_process_ && monitor_process_->running()) return true;
  }
  return foreign_monitor_running();
}

// A PID file that is unreadable, or whose process is gone, is deleted here, so a stale file does
// not outlive this check.
bool MonitorSupervisor::foreign_monitor_running() {
  auto pid = read_pid_file(pid_file());
  if (pid && platform::process_alive(*pid)) return true;
  remove_file(pid_file());
  return false;
}

// Holding control_ for the whole call keeps a concurrent start or stop from interleaving. A
// missing Telegram user id is recorded as the last monitor error instead of spawning.
void MonitorSupervisor::start_monitor() {
  if (config_.demo_mode) return;
  std::lock_guard control(control_);
  if (session_store_held_) {
    std::cout << "⏸️ O monitor não foi iniciado: a sessão do Telegram está em uso pelo painel."
              << std::endl;
    return;
  }
  if (monitor_running()) return;
  if (store::get_setting(store::keys::TELEGRAM_USER_ID).empty()) {
    store::set_setting(store::keys::MONITOR_LAST_ERROR, NO_TELEGRAM_IDENTITY_ERROR);
    return;
  }
  spawn_monitor();
}

// The monitor writes its output to log files in the data folder. The pid is read before the handle
// is moved into monitor_process_.
void MonitorSupervisor::spawn_monitor() {
  platform::SpawnOptions options;
  options.working_dir = config_.data_dir;
  options.stdout_file = config_.data_dir / MONITOR_LOG_NAME;
  options.stderr_file = config_.data_dir / MONITOR_ERROR_LOG_NAME;
  platform::ChildProcess child = platform::spawn(config_.monitor_command, options);
  pid_t pid = child.pid();
  {
    std::lock_guard lock(handles_);
    monitor_process_ = std::move(child);
  }
  std::cout << "✅ Monitor iniciado (processo " << pid << ")." << std::endl;

  if (config_.os != platform::Os::macos) return;
  end_sleep_guard();  // reaps a guard left from an earlier child
  try {
    // caffeinate with -w exits on its own when the monitor pid exits.
    auto guard = commands_.start({"/usr/bin/caffeinate", "-i", "-w", std::to_string(pid)});
    std::lock_guard lock(handles_);
    sleep_guard_process_ = std::move(guard);
  } catch (const std::exception& error) {
    std::cerr << "⚠️ Não foi possível manter o computador acordado: " << error.what() << std::endl;
  }
}

void MonitorSupervisor::stop_monitor() {
  if (config_.demo_mode) return;
  std::lock_guard control(control_);
  std::optional<platform::ChildProcess> child;
  {
    std::lock_guard lock(handles_);
    // The handle is moved out under handles_ and the wait happens outside it, so other callers of
    // handles_ do not block for the stop timeout. reset also drops the handle of a child that has
    // already exited.
    if (monitor_process_ && monitor_process_->running()) child = std::move(monitor_process_);
    monitor_process_.reset();
  }
  if (!child) {
    stop_foreign_monitor();
    return;
  }
  child->terminate();
  // A polite terminate first; after child_stop_timeout the child is killed and reaped.
  if (!child->wait(config_.child_stop_timeout)) {
    child->kill();
    child->wait(REAP_AFTER_KILL);
  }
  end_sleep_guard();
  std::cout << "🛑 Monitor encerrado." << std::endl;
}

void MonitorSupervisor::stop_foreign_monitor() {
  auto pid = read_pid_file(pid_file());
  // When there is no valid pid or the signal cannot be sent, only the PID file is removed and no
  // stop is reported.
  if (!pid || !platform::send_signal(*pid, SIGTERM)) {
    remove_file(pid_file());
    return;
  }
  for (int probe = 0; probe < STOP_PROBES; ++probe) {
    if (!platform::process_alive(*pid)) break;
    std::this_thread::sleep_for(STOP_PROBE_INTERVAL);
  }
  remove_file(pid_file());
  std::cout << "🛑 Monitor encerrado (processo " << *pid << ")." << std::endl;
}

void MonitorSupervisor::end_sleep_guard() {
  // The guard is moved out under the lock and terminated outside it, so handles_ is not held while
  // waiting.
  std::optional<platform::ChildProcess> guard;
  {
    std::lock_guard lock(handles_);
    guard = std::move(sleep_guard_process_);
    sleep_guard_process_.reset();
  }
  if (!guard || !guard->running()) return;
  guard->terminate();
  guard->wait(REAP_AFTER_KILL);
}

// --- the session store hold -----------------------------------------------------------------

SessionStoreHold MonitorSupervisor::hold_session_store() {
  // session_turn_ makes a second hold wait until the first is released. The flag is raised before
  // stopping, so start_monitor and the watchdog refuse to start a monitor meanwhile.
  SessionStoreHold hold(*this, std::unique_lock(session_turn_));
  session_store_held_ = true;
  if (config_.demo_mode) return hold;
  // From here on no start of this process gets through, so once the monitor is stopped and its
  // lock file is ours, no monitor can use the store until the hold is released.
  hold.was_running_ = monitor_running();
  stop_monitor();
  auto deadline = std::chrono::steady_clock::now() + config_.session_lock_wait;
  // Retries every 100 ms until session_lock_wait runs out. When the exception is thrown, hold is
  // destroyed on the way out, and its destructor clears session_store_held_ and unlocks the turn.
  while (!(hold.lock_file_ = platform::FileLock::try_acquire(config_.data_dir / LOCK_FILE_NAME))) {
    if (std::chrono::steady_clock::now() >= deadline) throw SessionStoreBusyError();
    std::this_thread::sleep_for(LOCK_FILE_RETRY);
  }
  return hold;
}

void MonitorSupervisor::release_session_store(SessionStoreHold& hold) {
  // The lock file is dropped before the flag is cleared and the turn is unlocked, so a start let
  // through by the flag finds the lock file free.
  hold.lock_file_.reset();
  session_store_held_ = false;
  if (hold.turn_.owns_lock()) hold.turn_.unlock();
}

// --- watchdog -------------------------------------------------------------------------------

void MonitorSupervisor::watchdog_pass() {
  // previous_internet_ starts empty, so the first pass logs nothing. After that, only a change
  // between online and offline is logged.
  bool online = config_.internet_probe();
  std::optional<bool> previous = std::exchange(previous_internet_, online);
  if (previous && *previous != online) {
    store::log_system_event("internet", online ? INTERNET_BACK_EVENT : INTERNET_DOWN_EVENT);
  }
  // A restart needs all of: the internet reachable, the store not held, monitoring enabled and no
  // monitor running.
  if (!online || session_store_held_ || !monitoring_enabled() || monitor_running()) return;
  store::log_system_event("monitor", MONITOR_RESTARTED_EVENT);
  start_monitor();
}

void MonitorSupervisor::start_watchdog() {
  // The exchange makes every call after the first a no-op.
  if (config_.demo_mode || watchdog_started_.exchange(true)) return;
  watchdog_ = std::jthread([this](std::stop_token stop) { watchdog_loop(stop); });
}

void MonitorSupervisor::watchdog_loop(std::stop_token stop) {
  platform::name_this_thread("tarvix-watchdog");
  std::mutex sleeper;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    // Exceptions are reported and the loop continues, so one failed pass does not end the
    // watchdog.
    try {
      watchdog_pass();
    } catch (const std::exception& error) {
      std::cerr << "🚨 Falha na verificação do monitor: " << error.what() << std::endl;
    } catch (...) {
      std::cerr << "🚨 Falha desconhecida na verificação do monitor." << std::endl;
    }
    std::unique_lock lock(sleeper);
    // The predicate is always false, so the wait ends only at watchdog_interval or when a stop is
    // requested; request_stop in the destructor therefore cuts the sleep short.
    wake.wait_for(lock, stop, config_.watchdog_interval, [] { return false; });
  }
}

}  // namespace tarvix::dashboard
