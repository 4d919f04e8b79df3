/*
 * Exercises MonitorSupervisor and the monitor routes. The supervisor decides whether a monitor
 * runs from the PID file, starts a child in the data folder with its output appended to the logs,
 * and stops it with SIGTERM, killing it after a wait. Its watchdog pass restarts a stopped monitor
 * or logs internet changes, and it can hold the session store through the monitor's lock file.
 * Each test builds a fresh config over a test database, a temporary data folder, a recording
 * command runner and an atomic online flag that the internet probe reads. ForeignMonitor stands in
 * for a leftover monitor, and MonitorRoutes drives the routes through a RouteTable over the
 * fixture's supervisor.
 */
#include "dashboard/supervision.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/path_text.h"
#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "store/database.h"
#include "store/settings.h"
#include "support/another_user.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "support/test_child.h"
#include "support/test_database.h"

namespace tarvix::dashboard {
namespace {

using namespace std::chrono_literals;
namespace keys = store::keys;
using test::test_child;

// Streams the whole file into a string; a file that does not exist yet gives an empty string, so
// log() can be polled before the child has written anything.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of this statement, so the text is on disk before the
// supervisor reads the PID file on the next line.
void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

// Polls every 10 ms until the predicate holds, returning true at once if it already holds; with
// the default 5 s that is roughly 500 checks before giving up with false.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Rows in insertion order (by id) as (event_type, message) pairs, so tests can compare the exact
// sequence of events logged.
std::vector<std::pair<std::string, std::string>> system_events() {
  return store::read_transaction([](store::Connection& db) {
    std::vector<std::pair<std::string, std::string>> events;
    auto query = db.prepare("SELECT event_type, message FROM system_events ORDER BY id");
    while (query.step()) events.emplace_back(query.text(0), query.text(1));
    return events;
  });
}

// A process standing for a monitor that an earlier dashboard left running: not our
// supervisor's child, named only by the PID file. A thread reaps it the moment it ends, as the
// system would for a process whose parent is gone.
class ForeignMonitor {
 public:
  // The child is moved into the async task, so its wait reaps it as soon as it ends; the PID is
  // written with a trailing newline, like the first case of the PID-file table.
  explicit ForeignMonitor(const std::filesystem::path& pid_file) {
    platform::ChildProcess child = platform::spawn(test_child({"sleep:30000"}));
    // Read before the move below, which leaves `child` empty.
    pid_ = child.pid();
    exit_ = std::async(std::launch::async, [child = std::move(child)]() mutable {
      return child.wait();
    });
    write_text(pid_file, std::to_string(pid_) + "\n");
  }
  ~ForeignMonitor() {
    // Kills only a child that is still running. The future from std::async blocks in its
    // destructor until the wait returns, so without this a test would hang for the 30 s sleep.
    if (exit_.valid() && exit_.wait_for(0s) != std::future_status::ready) {
      platform::send_signal(pid_, test::kKillSignal);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status once it has ended within the time, else nothing.
  std::optional<int> exit_status(std::chrono::milliseconds timeout) {
    // get() consumes the future, so this is meant to be read once per monitor.
    if (exit_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return exit_.get();
  }

 private:
  pid_t pid_;
  std::future<std::optional<int>> exit_;
};

// Each test gets its own database, data folder and command runner; online_ is atomic because a
// watchdog thread may run the probe while the test flips it.
class Supervision : public ::testing::Test {
 protected:
  // The default child sleeps 30 s so it outlives the test's checks; Os::other means no sleep guard
  // is started.
  SupervisorConfig config(std::vector<std::string> command = test_child({"sleep:30000"})) {
    SupervisorConfig config;
    config.data_dir = data_.path();
    config.monitor_command = std::move(command);
    config.os = platform::Os::other;
    // Captures the fixture, so a config must not outlive it; tests change online_ between watchdog
    // passes to simulate the internet coming and going.
    config.internet_probe = [this] { return online_.load(); };
    return config;
  }
  // start_monitor refuses to start anything until a Telegram user id is stored (see
  // WithoutATelegramIdentity...).
  void connect_account() { store::set_setting(keys::TELEGRAM_USER_ID, "123456789"); }
  std::filesystem::path pid_file() const { return data_.path() / PID_FILE_NAME; }
  std::string log() const { return read_text(data_.path() / MONITOR_LOG_NAME); }

  test::TestDatabase db_;
  test::TempDir data_;
  test::RecordingCommandRunner commands_;
  std::atomic<bool> online_{true};
};

// Whether a monitor runs, asked by a process of another (unprivileged) user, to which a process
// of this user, or the system's first process, is one it may not signal. Nothing when this
// system lets that user signal the first process, or gives no such user (no way to show the case
// here).
std::optional<bool> running_as_another_user(MonitorSupervisor& supervisor,
                                            const std::filesystem::path& data_dir) {
  // A value outside 0/1, so "the first process could be signalled" is kept apart from the running
  // answer.
  constexpr int kFirstProcessSignalled = 2;
  std::filesystem::permissions(data_dir, std::filesystem::perms::all);
  auto result = test::result_as_another_user([&] {
    // If that user may signal PID 1, a refused signal cannot be shown here, so the answer is
    // discarded.
    if (platform::process_alive(1)) return kFirstProcessSignalled;
    return supervisor.monitor_running() ? 1 : 0;
  });
  std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all);
  // Nothing when no other user could be used or when the sentinel came back.
  if (!result || *result > 1) return std::nullopt;
  return *result == 1;
}

TEST_F(Supervision, APidFileCountsOnlyWhenItNamesAProcessThatMayBeSignalled) {
  // Spawned and reaped, so its PID names a process that has ended.
  platform::ChildProcess ended = platform::spawn(test_child());
  ended.wait();
  platform::ChildProcess live = platform::spawn(test_child({"sleep:30000"}));
  MonitorSupervisor supervisor(config(), commands_);
  struct Case {
    std::string content;
    bool asked_by_another_user;
    bool running;  // also whether the PID file is kept
  };
  // Leading spaces, a '+' sign and trailing whitespace are accepted around a live PID; trailing
  // letters, zero, negatives, an out-of-range number and an empty file are not, and a rejected
  // file is also removed.
  const Case cases[] = {
      {std::to_string(live.pid()) + "\n", false, true},
      {" +" + std::to_string(live.pid()) + " ", false, true},
      {std::to_string(ended.pid()), false, false},
      {"1", true, false},  // a process of another user is no monitor of ours
      {"abc", false, false},
      {"", false, false},
      {"12abc", false, false},
      {"0", false, false},
      {"-1", false, false},
      {"99999999999", false, false},
  };
  // Cases that cannot be asked are skipped but recorded, so every other case still runs before the
  // test is marked skipped.
  bool unprovable = false;
  for (const auto& c : cases) {
    write_text(pid_file(), c.content);
    std::optional<bool> running = c.asked_by_another_user
                                      ? running_as_another_user(supervisor, data_.path())
                                      : supervisor.monitor_running();
    if (!running) {
      unprovable = true;
      continue;
    }
    EXPECT_EQ(*running, c.running) << "\"" << c.content << "\"";
    EXPECT_EQ(std::filesystem::exists(pid_file()), c.running) << "\"" << c.content << "\"";
  }
  std::filesystem::remove(pid_file());
  EXPECT_FALSE(supervisor.monitor_running());  // no PID file at all
  // Ends the live child so it does not outlive the test.
  live.kill();
  live.wait();
  if (unprovable) {
    GTEST_SKIP() << "no process of another user to ask from: this system lets every user signal "
                    "its first process, or gives a test no other user (Windows)";
  }
}

// The foreign monitor is found only through the PID file; start_monitor must not spawn a second
// one or create a log, and stop_monitor must end it with SIGTERM and remove the file.
TEST_F(Supervision, AMonitorLeftByAnEarlierDashboardIsFoundAndStoppedWithSigterm) {
  connect_account();
  ForeignMonitor foreign(pid_file());
  MonitorSupervisor supervisor(config(), commands_);

  EXPECT_TRUE(supervisor.monitor_running());
  supervisor.start_monitor();
  EXPECT_FALSE(supervisor.child_pid());  // no second monitor
  EXPECT_FALSE(std::filesystem::exists(data_.path() / MONITOR_LOG_NAME));

  supervisor.stop_monitor();
  EXPECT_EQ(foreign.exit_status(1s), test::kTerminatedStatus);
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
  EXPECT_FALSE(supervisor.monitor_running());
}

// The refusal is stored as the last error setting, which the status reads.
TEST_F(Supervision, WithoutATelegramIdentityNothingStartsAndTheReasonIsRecorded) {
  MonitorSupervisor supervisor(config(), commands_);
  supervisor.start_monitor();
  EXPECT_FALSE(supervisor.child_pid());
  EXPECT_EQ(store::get_setting(keys::MONITOR_LAST_ERROR), NO_TELEGRAM_IDENTITY_ERROR);
}

// The child prints to stdout and stderr, prints its working folder, then sleeps. The log already
// holds "antes", so the child's output must be appended after it, while stderr goes to its own
// file.
TEST_F(Supervision, TheChildRunsInTheDataFolderWithItsOutputAppendedToTheLogs) {
  connect_account();
  store::set_setting(keys::MONITOR_LAST_ERROR, "Telegram desconectado. Conecte a conta novamente.");
  write_text(data_.path() / MONITOR_LOG_NAME, "antes\n");
  MonitorSupervisor supervisor(config(test_child({"out:saida", "err:erro", "pwd", "sleep:30000"})),
                               commands_);

  supervisor.start_monitor();
  ASSERT_TRUE(supervisor.child_pid());
  EXPECT_TRUE(supervisor.monitor_running());
  // Output arrives asynchronously; the working-folder line is the last thing printed, so its
  // presence means the earlier lines are in too.
  ASSERT_TRUE(eventually(
      [&] { return log().find(common::path_to_utf8(data_.path())) != std::string::npos; }));
  // rfind from position 0 is a prefix check: old content first, then the child's stdout.
  EXPECT_EQ(log().rfind("antes\nsaida\n", 0), 0u);
  EXPECT_EQ(read_text(data_.path() / MONITOR_ERROR_LOG_NAME), "erro\n");
  // Starting never clears the last error; the monitor does once it has signed in.
  EXPECT_EQ(store::get_setting(keys::MONITOR_LAST_ERROR),
            "Telegram desconectado. Conecte a conta novamente.");

  pid_t first = *supervisor.child_pid();
  // A second start while the child runs keeps the same PID.
  supervisor.start_monitor();  // already running: nothing new
  EXPECT_EQ(supervisor.child_pid(), first);

  supervisor.stop_monitor();
  EXPECT_FALSE(supervisor.child_pid());
  EXPECT_FALSE(platform::process_alive(first));
  // Os::other starts no companion command, so the recording runner saw no calls.
  EXPECT_TRUE(commands_.calls().empty());  // no sleep guard outside macOS
}

TEST_F(Supervision, AChildThatIgnoresSigtermIsKilledAfterTheWait) {
  connect_account();
  // The child ignores SIGTERM, and the 300 ms stop timeout bounds the wait before it is killed.
  auto settings = config(test_child({"ignore-term", "out:pronto", "sleep:30000"}));
  settings.child_stop_timeout = 300ms;
  MonitorSupervisor supervisor(settings, commands_);
  supervisor.start_monitor();
  // Waiting for "pronto" ensures the SIGTERM handler is installed; otherwise the default action
  // would end the child and the kill path would go untested.
  ASSERT_TRUE(eventually([&] { return log().find("pronto") != std::string::npos; }));
  pid_t pid = *supervisor.child_pid();

  supervisor.stop_monitor();
  EXPECT_FALSE(platform::process_alive(pid));  // killed and reaped: the PID probe agrees
  EXPECT_FALSE(supervisor.monitor_running());
}

TEST_F(Supervision, OnMacosASleepGuardFollowsTheChildAndEndsWithIt) {
  connect_account();
  pid_t guard_pid = 0;
  // Every companion the supervisor starts is a real sleeping child, so the test can check that
  // stopping the monitor also ends it.
  commands_.on_start([&](const std::vector<std::string>&) {
    platform::ChildProcess guard = platform::spawn(test_child({"sleep:30000"}));
    guard_pid = guard.pid();
    return guard;
  });
  auto settings = config();
  settings.os = platform::Os::macos;
  MonitorSupervisor supervisor(settings, commands_);

  supervisor.start_monitor();
  ASSERT_TRUE(supervisor.child_pid());
  auto calls = commands_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].companion);
  // The guard is caffeinate told to wait on the monitor's PID, so it ends once the monitor does.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/bin/caffeinate", "-i", "-w",
                                                     std::to_string(*supervisor.child_pid())}));
  ASSERT_TRUE(platform::process_alive(guard_pid));

  supervisor.stop_monitor();
  EXPECT_FALSE(platform::process_alive(guard_pid));
}

// In demo mode, monitor_running reflects only the identity and MONITOR_ENABLED settings, and
// start, stop and watchdog touch no process.
TEST_F(Supervision, DemoModeFollowsTheSettingsAndTouchesNoProcess) {
  auto settings = config();
  settings.demo_mode = true;
  MonitorSupervisor supervisor(settings, commands_);
  EXPECT_FALSE(supervisor.monitor_running());  // no identity
  connect_account();
  EXPECT_TRUE(supervisor.monitor_running());  // monitor_enabled absent counts as "1"
  store::set_setting(keys::MONITOR_ENABLED, "0");
  EXPECT_FALSE(supervisor.monitor_running());
  store::set_setting(keys::MONITOR_ENABLED, "1");

  ForeignMonitor foreign(pid_file());
  supervisor.stop_monitor();
  supervisor.start_monitor();
  supervisor.start_watchdog();
  // Waiting 200 ms with no exit shows the foreign monitor was not signalled, and its PID file
  // stays in place.
  EXPECT_FALSE(foreign.exit_status(200ms));  // not signalled
  EXPECT_FALSE(supervisor.child_pid());
  EXPECT_FALSE(supervisor.watchdog_started());
  EXPECT_TRUE(std::filesystem::exists(pid_file()));
}

// The start error wins whenever it is set; the notification error shows only when the start error
// is empty, e.g. ("", "Falha...") gives "Falha...".
TEST_F(Supervision, MonitorErrorPrefersTheStartError) {
  struct Case {
    std::string last_error, notification_error, expected;
  };
  for (const auto& c : std::vector<Case>{
           {"", "", ""},
           {"", "Falha no envio de alerta", "Falha no envio de alerta"},
           {NO_TELEGRAM_IDENTITY_ERROR, "Falha no envio de alerta", NO_TELEGRAM_IDENTITY_ERROR},
           {"Telegram desconectado. Conecte a conta novamente.", "",
            "Telegram desconectado. Conecte a conta novamente."},
       }) {
    store::set_setting(keys::MONITOR_LAST_ERROR, c.last_error);
    store::set_setting(keys::MONITOR_NOTIFICATION_ERROR, c.notification_error);
    MonitorSupervisor supervisor(config(), commands_);
    EXPECT_EQ(monitor_status(supervisor).monitor_error, c.expected)
        << c.last_error << " / " << c.notification_error;
  }
}

// A heartbeat at 990 is 10 s old at 1000 (connected) and 46 s old at 1036 (not), so the freshness
// limit lies between those ages; running stays false with no child.
TEST_F(Supervision, StatusReportsTheHeartbeatFreshness) {
  MonitorSupervisor supervisor(config(), commands_);
  EXPECT_FALSE(monitor_status(supervisor, 1000.0).monitor_connected);  // no heartbeat yet
  store::set_setting(keys::MONITOR_CONNECTION_HEARTBEAT, "990");
  EXPECT_TRUE(monitor_status(supervisor, 1000.0).monitor_connected);
  EXPECT_FALSE(monitor_status(supervisor, 1036.0).monitor_connected);
  EXPECT_FALSE(monitor_status(supervisor, 1000.0).running);
}

TEST_F(Supervision, TheWatchdogLogsOneEventPerInternetChange) {
  // Monitoring is paused so that no restart event mixes with the internet events.
  store::set_setting(keys::MONITOR_ENABLED, "0");
  MonitorSupervisor supervisor(config(), commands_);
  // Trace: pass 1 remembers false, pass 2 is unchanged, pass 3 goes back online, pass 4 is
  // unchanged, pass 5 goes down, pass 6 comes back, pass 7 is unchanged; that makes three events.
  for (bool online : {false, false, true, true, false, true, true}) {
    online_ = online;
    supervisor.watchdog_pass();
  }
  // The first pass only remembers its result.
  EXPECT_EQ(system_events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"internet", INTERNET_BACK_EVENT},
                                 {"internet", INTERNET_DOWN_EVENT},
                                 {"internet", INTERNET_BACK_EVENT},
                             }));
}

TEST_F(Supervision, TheWatchdogRestartsAKilledMonitorInOnePass) {
  connect_account();
  MonitorSupervisor supervisor(config(), commands_);
  supervisor.start_monitor();
  pid_t first = *supervisor.child_pid();
  supervisor.watchdog_pass();  // running: nothing to do
  EXPECT_TRUE(system_events().empty());

  ASSERT_TRUE(platform::send_signal(first, test::kKillSignal));
  // The kill is asynchronous; waiting until the probe sees the monitor gone keeps the next pass
  // from finding it still alive.
  ASSERT_TRUE(eventually([&] { return !supervisor.monitor_running(); }));
  online_ = false;
  supervisor.watchdog_pass();  // offline: a stopped monitor waits for the internet
  EXPECT_FALSE(supervisor.child_pid());

  online_ = true;
  // Back online, one pass starts a new child (a different PID) and logs the restart as the last
  // event.
  supervisor.watchdog_pass();
  ASSERT_TRUE(supervisor.child_pid());
  EXPECT_NE(*supervisor.child_pid(), first);
  auto events = system_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"monitor", MONITOR_RESTARTED_EVENT}));
  supervisor.stop_monitor();
}

TEST_F(Supervision, TheWatchdogLogsTheRestartEvenWhenTheStartIsRefused) {
  // With monitoring not disabled and no identity, a pass counts the monitor as stopped: it logs
  // the restart and the start records the identity error.
  MonitorSupervisor supervisor(config(), commands_);
  supervisor.watchdog_pass();
  EXPECT_EQ(system_events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"monitor", MONITOR_RESTARTED_EVENT}}));
  EXPECT_EQ(store::get_setting(keys::MONITOR_LAST_ERROR), NO_TELEGRAM_IDENTITY_ERROR);

  store::set_setting(keys::MONITOR_ENABLED, "0");  // paused by the user: no attempt
  supervisor.watchdog_pass();
  EXPECT_EQ(system_events().size(), 1u);
}

// The first probe throws. Three probes at a 10 ms interval show the thread kept running after that
// failed pass, and the second start_watchdog must not start another thread.
TEST_F(Supervision, TheWatchdogThreadSurvivesAFailedPass) {
  std::atomic<int> probes{0};
  auto settings = config();
  settings.watchdog_interval = 10ms;
  settings.internet_probe = [&]() -> bool {
    if (probes++ == 0) throw std::runtime_error("falha de teste");
    return false;
  };
  MonitorSupervisor supervisor(settings, commands_);
  supervisor.start_watchdog();
  supervisor.start_watchdog();  // at most one per process
  EXPECT_TRUE(supervisor.watchdog_started());
  EXPECT_TRUE(eventually([&] { return probes >= 3; }));
}

// Taking the hold stops the running child and takes the monitor's lock file, so neither
// start_monitor nor a watchdog pass starts or logs anything until release().
TEST_F(Supervision, HoldingTheSessionStoreKeepsEveryMonitorAway) {
  connect_account();
  MonitorSupervisor supervisor(config(), commands_);
  supervisor.start_monitor();
  pid_t child = *supervisor.child_pid();
  {
    SessionStoreHold hold = supervisor.hold_session_store();
    EXPECT_TRUE(hold.monitor_was_running());
    EXPECT_FALSE(platform::process_alive(child));
    // The monitor's lock file is ours: a monitor started by anyone now exits at once.
    EXPECT_FALSE(platform::FileLock::try_acquire(data_.path() / LOCK_FILE_NAME));

    supervisor.start_monitor();
    supervisor.watchdog_pass();
    EXPECT_FALSE(supervisor.child_pid());
    EXPECT_TRUE(system_events().empty());

    hold.release();
    EXPECT_FALSE(supervisor.session_store_held());
    EXPECT_TRUE(platform::FileLock::try_acquire(data_.path() / LOCK_FILE_NAME));
  }
  supervisor.start_monitor();
  EXPECT_TRUE(supervisor.child_pid());
  supervisor.stop_monitor();

  // With no monitor running, the hold reports that nothing was stopped.
  SessionStoreHold idle = supervisor.hold_session_store();
  EXPECT_FALSE(idle.monitor_was_running());
}

TEST_F(Supervision, AHoldFailsWhenTheMonitorLockStaysTaken) {
  auto settings = config();
  // A short lock wait makes the hold give up quickly while the test's lock is held.
  settings.session_lock_wait = 200ms;
  MonitorSupervisor supervisor(settings, commands_);
  {
    auto lock = platform::FileLock::try_acquire(data_.path() / LOCK_FILE_NAME);
    ASSERT_TRUE(lock);
    EXPECT_THROW(supervisor.hold_session_store(), SessionStoreBusyError);
    EXPECT_FALSE(supervisor.session_store_held());
  }
  // Once the test's lock goes out of scope, the hold succeeds.
  EXPECT_NO_THROW(supervisor.hold_session_store());
}

// The monitor routes, through the route table as the server calls them.
class MonitorRoutes : public Supervision {
 protected:
  void SetUp() override {
    // Replaces the real exit with a promise, so the test can measure when exit would happen
    // without ending the test process.
    dashboard_.exit_process = [this] { exited_.set_value(std::chrono::steady_clock::now()); };
    register_monitor_routes(routes_, dashboard_);
  }
  // The Host header marks which Referer counts as same-origin for the redirect back.
  Response post(const std::string& path, std::optional<std::string> referer = std::nullopt) {
    Request request;
    request.method = "POST";
    request.path = path;
    request.headers.emplace("Host", "127.0.0.1:8765");
    if (referer) request.headers.emplace("Referer", *referer);
    return routes_.dispatch(request);
  }

  // Declared before dashboard_, which is built with a reference to it; members are constructed in
  // declaration order.
  MonitorSupervisor supervisor_{config(), commands_};
  Templates templates_{std::filesystem::path(TARVIX_TEST_SOURCE_DIR) / "resources" / "templates"};
  Dashboard dashboard_{false, platform::Os::other, supervisor_, commands_, templates_};
  RouteTable routes_;
  std::promise<std::chrono::steady_clock::time_point> exited_;
};

// "reiniciar" redirects to a same-origin Referer's path and to "/" for any other origin, without
// touching MONITOR_ENABLED; stop and start set it to "0" and "1", and start without an identity
// records the error.
TEST_F(MonitorRoutes, ActionsSetTheWishAndRedirectBack) {
  Response other = post("/monitor/reiniciar", "http://127.0.0.1:8765/?view=dashboard");
  EXPECT_EQ(other.status, 302);
  EXPECT_EQ(other.header("Location"), "/?view=dashboard");
  EXPECT_EQ(post("/monitor/reiniciar", "http://evil.example/phish").header("Location"), "/");
  EXPECT_EQ(store::get_setting(keys::MONITOR_ENABLED.name, "ausente"), "ausente");

  Response stop = post("/monitor/stop");
  EXPECT_EQ(stop.header("Location"), "/");
  EXPECT_EQ(store::get_setting(keys::MONITOR_ENABLED), "0");

  Response start = post("/monitor/start");
  EXPECT_EQ(start.header("Location"), "/");
  EXPECT_EQ(store::get_setting(keys::MONITOR_ENABLED), "1");
  EXPECT_EQ(store::get_setting(keys::MONITOR_LAST_ERROR), NO_TELEGRAM_IDENTITY_ERROR);
}

// Quit stops the child before answering 204 with an empty body and leaves MONITOR_ENABLED at "1";
// the exit hook runs at least 200 ms after the request.
TEST_F(MonitorRoutes, QuitStopsTheMonitorAnswersAtOnceAndExitsLater) {
  connect_account();
  supervisor_.start_monitor();
  pid_t child = *supervisor_.child_pid();
  auto asked = std::chrono::steady_clock::now();
  Response response = post("/sistema/sair");
  EXPECT_EQ(response.status, 204);
  EXPECT_TRUE(response.body.empty());
  EXPECT_FALSE(platform::process_alive(child));
  EXPECT_EQ(store::get_setting(keys::MONITOR_ENABLED), "1");  // the next start starts it again

  auto exited = exited_.get_future();
  ASSERT_EQ(exited.wait_for(5s), std::future_status::ready);
  EXPECT_GE(exited.get() - asked, 200ms);
}

// With no child, heartbeat or error, the status JSON has exactly these three fields.
TEST_F(MonitorRoutes, StatusAndTermsAnswer) {
  Request request;
  request.method = "GET";
  request.path = "/status";
  auto status = nlohmann::json::parse(routes_.dispatch(request).body);
  EXPECT_EQ(status, (nlohmann::json{{"running", false},
                                    {"monitor_connected", false},
                                    {"monitor_error", ""}}));
  request.path = "/termos";
  Response terms = routes_.dispatch(request);
  EXPECT_EQ(terms.status, 200);
  EXPECT_EQ(terms.content_type, "text/html; charset=utf-8");
}

}  // namespace
}  // namespace tarvix::dashboard
