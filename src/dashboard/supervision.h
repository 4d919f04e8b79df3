// The dashboard's control of the monitor process: whether one runs (its own child, or one an
// earlier dashboard left running, found through the PID file), starting and stopping it, the
// watchdog that restarts it, and the hold that keeps it away from the Telegram session store.
//
// Invariants:
// - start_monitor and stop_monitor are serialised; monitor_running never waits for them, so
//   /status answers while a stop is waiting for the monitor to end.
// - While a SessionStoreHold exists no monitor is started by this process, and the monitor's
//   single-instance lock file is held by this process, so a monitor started by anyone else exits
//   at once. The session store is therefore never used by two processes.
// - The watchdog survives an error in one pass: it logs it and tries again on the next.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_runner.h"
#include "platform/file_lock.h"
#include "platform/os.h"
#include "platform/process.h"

namespace tarvix::dashboard {

inline constexpr const char* PID_FILE_NAME = ".monitor_bug.pid";
inline constexpr const char* LOCK_FILE_NAME = ".monitor_bug.lock";
inline constexpr const char* MONITOR_LOG_NAME = "tarvix.log";
inline constexpr const char* MONITOR_ERROR_LOG_NAME = "tarvix_error.log";

inline constexpr const char* NO_TELEGRAM_IDENTITY_ERROR =
    "Conecte sua conta do Telegram antes de iniciar o monitor.";
inline constexpr const char* INTERNET_BACK_EVENT =
    "A internet voltou. O monitoramento será retomado.";
inline constexpr const char* INTERNET_DOWN_EVENT =
    "A internet foi interrompida. Aguardando a conexão voltar.";
inline constexpr const char* MONITOR_RESTARTED_EVENT =
    "O monitor parou e foi reiniciado automaticamente.";

// The session store could not be taken because a monitor did not end in time.
class SessionStoreBusyError : public std::runtime_error {
 public:
  SessionStoreBusyError();
};

// Whether the public Bot API host answers a TCP connection on port 443 within 3 s. The address
// can be pointed elsewhere with TARVIX_INTERNET_PROBE_ADDRESS ("host:port"), which keeps
// process-level tests on the loopback interface.
bool internet_available();

struct SupervisorConfig {
  std::filesystem::path data_dir;
  std::vector<std::string> monitor_command;  // app_command("monitor") in the product
  bool demo_mode = false;
  platform::Os os = platform::build_os();
  std::function<bool()> internet_probe = internet_available;
  std::chrono::milliseconds watchdog_interval{15000};
  std::chrono::milliseconds child_stop_timeout{5000};
  // How long a session store hold waits for an ending monitor to let go of its lock file.
  std::chrono::milliseconds session_lock_wait{6000};
};

class MonitorSupervisor;

// The answer of GET /status.
struct MonitorStatus {
  bool running = false;            // monitor_running()
  bool monitor_connected = false;  // the monitor's heartbeat is fresh
  std::string monitor_error;       // monitor_last_error, else monitor_notification_error
};

// The error /status reports: the start error when there is one, else the delivery error.
std::string monitor_error_text(const std::string& last_error, const std::string& notification_error);

// Builds the status from the supervisor and three settings (read together); `now` in seconds
// since the epoch, the current time when not given.
MonitorStatus monitor_status(MonitorSupervisor& supervisor, std::optional<double> now = std::nullopt);

// Exclusive use of the Telegram session store by this process, for one request. Taking it stops
// any monitor (noting whether one ran) and takes the monitor's lock file; releasing it starts
// nothing. Release it before calling start_monitor, which does nothing while a hold exists.
// Take and release it on the same thread (a request handler holds it for its own duration).
// Throws SessionStoreBusyError when a monitor still holds its lock file after the wait.
class SessionStoreHold {
 public:
  SessionStoreHold(SessionStoreHold&& other) noexcept;
  SessionStoreHold& operator=(SessionStoreHold&&) = delete;
  SessionStoreHold(const SessionStoreHold&) = delete;
  SessionStoreHold& operator=(const SessionStoreHold&) = delete;
  ~SessionStoreHold();

  bool monitor_was_running() const { return was_running_; }
  void release();

 private:
  friend class MonitorSupervisor;
  SessionStoreHold(MonitorSupervisor& owner, std::unique_lock<std::mutex> turn);

  MonitorSupervisor* owner_;
  std::unique_lock<std::mutex> turn_;
  std::optional<platform::FileLock> lock_file_;
  bool was_running_ = false;
};

class MonitorSupervisor {
 public:
  MonitorSupervisor(SupervisorConfig config, platform::CommandRunner& commands);
  // Ends the watchdog thread (after its current pass); a running monitor is left running.
  ~MonitorSupervisor();
  MonitorSupervisor(const MonitorSupervisor&) = delete;
  MonitorSupervisor& operator=(const MonitorSupervisor&) = delete;

  // True when a monitor process runs: the live child, or the live process of the PID file. A PID
  // file naming no process, a process this one may not signal (another user's), or no number is
  // removed. In demo mode: an identity is recorded
  // and monitoring is enabled.
  bool monitor_running();

  // Ensures a monitor runs. Without a Telegram identity it records the reason in
  // monitor_last_error instead. Does nothing in demo mode or while the session store is held.
  void start_monitor();

  // Ensures no monitor runs: the child gets SIGTERM, 5 s, then SIGKILL; a foreign monitor gets
  // SIGTERM and up to 5 s, and its PID file is removed. Does nothing in demo mode.
  void stop_monitor();

  // Starts the "tarvix-watchdog" thread once; nothing in demo mode.
  void start_watchdog();
  bool watchdog_started() const { return watchdog_started_; }

  // One look of the watchdog: probe, log a change of connectivity, restart a stopped monitor.
  void watchdog_pass();

  // Waits for this process's turn on the session store; see SessionStoreHold.
  SessionStoreHold hold_session_store();
  bool session_store_held() const { return session_store_held_; }

  std::filesystem::path pid_file() const;
  // The process id of the live child, if any (for status displays and tests).
  std::optional<pid_t> child_pid();
  bool demo_mode() const { return config_.demo_mode; }

 private:
  friend class SessionStoreHold;

  bool foreign_monitor_running();
  void stop_foreign_monitor();
  void spawn_monitor();
  void end_sleep_guard();
  void watchdog_loop(std::stop_token stop);
  void release_session_store(SessionStoreHold& hold);

  SupervisorConfig config_;
  platform::CommandRunner& commands_;

  std::mutex control_;  // serialises start_monitor and stop_monitor
  std::mutex handles_;  // guards the two handles; held only briefly
  std::optional<platform::ChildProcess> monitor_process_;
  std::optional<platform::ChildProcess> sleep_guard_process_;

  std::mutex session_turn_;  // one SessionStoreHold at a time
  std::atomic<bool> session_store_held_{false};

  std::atomic<bool> watchdog_started_{false};
  std::optional<bool> previous_internet_;  // touched by the watchdog thread only
  std::jthread watchdog_;
};

}  // namespace tarvix::dashboard
