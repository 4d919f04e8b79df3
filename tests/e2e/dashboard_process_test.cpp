// The dashboard role as a process: the real binary with its own data folder and port.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.h"
#include "store/schema.h"
#include "store/settings.h"
#include "support/env_guard.h"
#include "support/process_helpers.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace tarvix {
namespace {

using namespace std::chrono_literals;
namespace keys = store::keys;

// Polls every 20 ms until the predicate holds; the predicate is checked before the clock, so one
// that is already true returns at once, and a 5 s timeout allows about 250 checks before giving
// false.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 5s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// An exact match against the names the process reports; a thread named otherwise, or already
// ended, gives false.
bool has_thread(const test::TarvixProcess& process, const std::string& name) {
  auto names = process.thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A data folder whose database this test process reads and seeds as well.
class DashboardProcess : public ::testing::Test {
 protected:
  // This test process uses the same database file in data_ as the dashboard and creates its
  // schema, so a test can seed settings before start() and read them after.
  void SetUp() override {
    env_.set("TARVIX_DB_PATH", (data_.path() / "monitor_bug.db").string());
    store::init_db();
  }
  // Each started process gets data_ as its data folder; the port is passed as given, and the
  // taken-port tests pass one that is already bound.
  test::TarvixProcess::Options options(std::map<std::string, std::string> env = {},
                                      int port = 0) const {
    test::TarvixProcess::Options options;
    options.data_dir = data_.path();
    options.env = std::move(env);
    options.port = port;
    return options;
  }
  test::TarvixProcess start(std::map<std::string, std::string> env = {}) {
    return test::TarvixProcess(options(std::move(env)));
  }
  // Either log file in the data folder counts as a sign that a monitor was started.
  bool monitor_logs_exist() const {
    return std::filesystem::exists(data_.path() / "tarvix.log") ||
           std::filesystem::exists(data_.path() / "tarvix_error.log");
  }

  // Members are destroyed in reverse order, so env_ restores TARVIX_DB_PATH before data_ removes
  // the folder.
  test::TempDir data_;
  test::EnvGuard env_;
};

TEST_F(DashboardProcess, CacheHeadersOnlyOnTheMainPage) {
  auto dashboard = start();
  ASSERT_TRUE(dashboard.wait_until_ready()) << dashboard.output();

  // Only / must carry the three no-cache headers; the loop checks that the other paths, a static
  // one among them, answer without any of the three.
  auto main_page = test::http_get(dashboard.port(), "/");
  EXPECT_EQ(main_page.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(main_page.header("Pragma"), "no-cache");
  EXPECT_EQ(main_page.header("Expires"), "0");
  for (const std::string path : {"/status", "/termos", "/static/nada.css"}) {
    auto answer = test::http_get(dashboard.port(), path);
    // A status of 0 means no answer at all, as after the process has ended in the quit test.
    EXPECT_NE(answer.status, 0) << path;
    EXPECT_FALSE(answer.header("Cache-Control")) << path;
    EXPECT_FALSE(answer.header("Pragma")) << path;
    EXPECT_FALSE(answer.header("Expires")) << path;
  }
  EXPECT_EQ(test::http_get(dashboard.port(), "/termos").status, 200);
  // A foreign Host header is refused with 403.
  EXPECT_EQ(test::http_get(dashboard.port(), "/status", {{"Host", "tarvix.example:80"}}).status,
            403);
}

TEST_F(DashboardProcess, QuitAnswers204AndTheProcessEndsRightAfter) {
  auto dashboard = start();
  ASSERT_TRUE(dashboard.wait_until_ready()) << dashboard.output();
  auto answer = test::http_post(dashboard.port(), "/sistema/sair");
  EXPECT_EQ(answer.status, 204);
  EXPECT_TRUE(answer.body.empty());
  // The reply comes first and the exit follows within 3 s; a later GET then gets no answer, status
  // 0.
  EXPECT_EQ(dashboard.wait_exit(3s), 0);
  EXPECT_EQ(test::http_get(dashboard.port(), "/status").status, 0);
}

TEST_F(DashboardProcess, StartsTheMonitorAndTheWatchdogWhenMonitoringIsEnabled) {
  // A recorded Telegram user id enables monitoring, so the dashboard starts the monitor, whose
  // logs appear in the data folder.
  store::set_setting(keys::TELEGRAM_USER_ID, "123456789");
  auto dashboard = start();
  ASSERT_TRUE(dashboard.wait_until_ready()) << dashboard.output();
  EXPECT_TRUE(eventually([&] { return monitor_logs_exist(); }));
  EXPECT_TRUE(has_thread(dashboard, "tarvix-watchdog"));
}

TEST_F(DashboardProcess, DemoModeStartsNoProcessWorkerOrWatchdog) {
  store::set_setting(keys::TELEGRAM_USER_ID, "123456789");
  auto dashboard = start({{"TARVIX_DEMO_MODE", "1"}});
  ASSERT_TRUE(dashboard.wait_until_ready()) << dashboard.output();

  auto status = nlohmann::json::parse(test::http_get(dashboard.port(), "/status").body);
  EXPECT_EQ(status["running"], true);  // identity recorded, monitoring enabled
  EXPECT_EQ(test::http_post(dashboard.port(), "/monitor/stop").status, 302);
  status = nlohmann::json::parse(test::http_get(dashboard.port(), "/status").body);
  EXPECT_EQ(status["running"], false);

  // Gives any worker or thread that was wrongly started 300 ms to show up before the checks.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(dashboard.children().empty());
  EXPECT_FALSE(monitor_logs_exist());
  EXPECT_FALSE(has_thread(dashboard, "tarvix-watchdog"));
  EXPECT_FALSE(has_thread(dashboard, "tarvix-updates"));
}

TEST_F(DashboardProcess, DemoModeNeedsExactlyOne) {
  // Only "1" turns demo mode on; with "true" the watchdog starts as usual.
  auto dashboard = start({{"TARVIX_DEMO_MODE", "true"}});
  ASSERT_TRUE(dashboard.wait_until_ready()) << dashboard.output();
  EXPECT_TRUE(eventually([&] { return has_thread(dashboard, "tarvix-watchdog"); }));
}

TEST_F(DashboardProcess, AMonitorLeftRunningIsReportedAndStoppedWithSigterm) {
  store::set_setting(keys::TELEGRAM_USER_ID, "123456789");
  // The child sleeps 30 s and its pid goes into the pid file below; the pid is read before the
  // ChildProcess moves into the waiting task.
  platform::ChildProcess left = platform::spawn(test::test_child({"sleep:30000"}));
  const pid_t left_pid = left.pid();
  auto ended = std::async(std::launch::async, [left = std::move(left)]() mutable {
    return left.wait();  // reaps it the moment it ends, as init would for an orphan
  });
  std::ofstream(data_.path() / ".monitor_bug.pid") << left_pid << "\n";

  auto dashboard = start();
  ASSERT_TRUE(dashboard.wait_until_ready()) << dashboard.output();
  auto status = nlohmann::json::parse(test::http_get(dashboard.port(), "/status").body);
  EXPECT_EQ(status["running"], true);
  EXPECT_FALSE(monitor_logs_exist());  // no second monitor was started

  // Stopping must send SIGTERM to that pid: the child ends with the terminated status well within
  // 5 s, and the pid file and the monitor setting are cleared.
  EXPECT_EQ(test::http_post(dashboard.port(), "/monitor/stop").status, 302);
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended.get(), test::kTerminatedStatus);
  EXPECT_FALSE(std::filesystem::exists(data_.path() / ".monitor_bug.pid"));
  EXPECT_EQ(store::get_setting(keys::MONITOR_ENABLED), "0");
  status = nlohmann::json::parse(test::http_get(dashboard.port(), "/status").body);
  EXPECT_EQ(status["running"], false);
}

TEST_F(DashboardProcess, APortThatIsNotANumberFailsTheStart) {
  // A non-numeric TARVIX_PORT must end the process with a nonzero status within 10 s; the ASSERT
  // checks that it ended at all.
  auto dashboard = start({{"TARVIX_PORT", "oito mil"}});
  auto status = dashboard.wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
}

TEST_F(DashboardProcess, ATakenPortEndsTheProcessBeforeAnyMonitorStarts) {
  store::set_setting(keys::TELEGRAM_USER_ID, "123456789");
  // Binding port 0 on loopback lets the system pick a free port, and holder keeps it taken for the
  // whole test.
  asio::io_context context;
  asio::ip::tcp::acceptor holder(context,
                                 asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));

  test::TarvixProcess dashboard(options({}, holder.local_endpoint().port()));
  // The exit status is 1 and no monitor logs appear even though a user id is set, so the port is
  // checked before monitoring starts.
  EXPECT_EQ(dashboard.wait_exit(10s), 1);
  EXPECT_FALSE(monitor_logs_exist());
}

TEST_F(DashboardProcess, ASecondDashboardOnTheSamePortEndsInsteadOfSharingIt) {
  // Demo mode keeps monitors out of both processes, so only the shared port can end the second
  // one.
  auto first = start({{"TARVIX_DEMO_MODE", "1"}});
  ASSERT_TRUE(first.wait_until_ready());
  test::TarvixProcess second(options({{"TARVIX_DEMO_MODE", "1"}}, first.port()));
  auto status = second.wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
}

}  // namespace
}  // namespace tarvix
