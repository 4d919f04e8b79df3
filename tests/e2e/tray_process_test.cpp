// The tray role as a process, with the real dashboard as its child. No display is given, so the
// tray gets no icon and lives as long as the dashboard it started. A recording opener stands for
// the browser: an xdg-open first on PATH, or on Windows the test child copied as rundll32.exe into
// the tray's working folder, which the system searches before its own.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "common/path_text.h"
#include "store/schema.h"
#include "store/settings.h"
#include "support/bound_port.h"
#include "support/env_guard.h"
#include "support/process_helpers.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace tarvix {
namespace {

using namespace std::chrono_literals;
namespace keys = store::keys;

// Whether the process runs the dashboard role.
bool is_dashboard(pid_t pid) {
#ifdef _WIN32
  // The tray starts no other copy of Tarvix than its dashboard.
  return test::program_name_of(pid) == "tarvix.exe";
#else
  const std::string cmdline = test::whole_file("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.find(std::string("--dashboard\0", 12)) != std::string::npos;
#endif
}

// The children of the process that run the dashboard role (an opener it started may linger).
std::vector<pid_t> dashboard_children(const test::TarvixProcess& process) {
  std::vector<pid_t> found;
  for (pid_t pid : process.children()) {
    if (is_dashboard(pid)) found.push_back(pid);
  }
  return found;
}

class TrayProcess : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    if (!test::running_under_wine()) {
      GTEST_SKIP() << "a Windows session has a notification area, which a test cannot withhold";
    }
#endif
    env_.set("TARVIX_DB_PATH", common::path_to_utf8(data_.path() / "monitor_bug.db"));
    store::init_db();
    std::filesystem::create_directories(bin_.path());
#ifdef _WIN32
    std::filesystem::copy_file(common::path_from_utf8(TARVIX_TEST_CHILD),
                               bin_.path() / "rundll32.exe");
#else
    const auto opener = bin_.path() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened_file().string()
                          << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
#endif
  }

  // A dashboard the tray started outlives the tray; end any left by a failed test.
  void TearDown() override {
    for (pid_t pid : strays_) test::end_process(pid);
  }

  std::filesystem::path opened_file() const { return bin_.path() / "opened.txt"; }

  std::vector<std::string> opened() const {
    std::ifstream in(opened_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test::TarvixProcess::Options options(std::vector<std::string> args,
                                       std::map<std::string, std::string> env = {}) {
    test::TarvixProcess::Options options;
    options.data_dir = data_.path();
    options.port = port_;
    options.args = std::move(args);
    options.env = std::move(env);
#ifdef _WIN32
    options.working_dir = bin_.path();
    options.env["TARVIX_TEST_CHILD_RECORD"] = common::path_to_utf8(opened_file());
#else
    options.env["PATH"] = bin_.path().string() + ":" + std::getenv("PATH");
#endif
    options.env["DISPLAY"] = "";
    options.env["WAYLAND_DISPLAY"] = "";
    return options;
  }

  // The openings recorded once the first has come: an opener runs on its own and may record after
  // the tray that started it has ended.
  std::vector<std::string> opened_when_any(std::chrono::milliseconds limit = 10s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (opened().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    return opened();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // The opener's record of opening the dashboard.
  std::string opening() const {
#ifdef _WIN32
    return "url.dll,FileProtocolHandler " + url();
#else
    return url();
#endif
  }

  test::TempDir data_;
  test::TempDir bin_;
  test::EnvGuard env_;
  int port_ = test::free_port();
  std::vector<pid_t> strays_;
};

TEST_F(TrayProcess, StartsTheDashboardOpensItOnceAndEndsWithIt) {
  store::set_setting(keys::OPEN_DASHBOARD_ONCE, "1");
  test::TarvixProcess tray(options({"--tray"}, {{"TARVIX_OPEN_ON_START", "1"}}));

  std::vector<pid_t> dashboards;
  for (int i = 0; i < 300 && (dashboards.empty() || opened().empty()); ++i) {
    std::this_thread::sleep_for(50ms);
    dashboards = dashboard_children(tray);
  }
  strays_ = dashboards;
  ASSERT_EQ(dashboards.size(), 1u) << tray.output();
  ASSERT_EQ(test::http_get(port_, "/status").status, 200);
  std::this_thread::sleep_for(300ms);  // a second opening would show by now
  EXPECT_EQ(opened(), std::vector<std::string>{opening()});
  EXPECT_EQ(store::get_setting(keys::OPEN_DASHBOARD_ONCE), "");

  EXPECT_EQ(test::http_post(port_, "/sistema/sair").status, 204);
  EXPECT_EQ(tray.wait_exit(10s), 0) << tray.output();
}

TEST_F(TrayProcess, WithADashboardAnsweringStartsNoneAndEndsAtOnce) {
  test::TarvixProcess dashboard(options({"--dashboard"}));
  ASSERT_TRUE(dashboard.wait_until_ready()) << dashboard.output();

  test::TarvixProcess tray(options({"--tray"}));
  EXPECT_EQ(tray.wait_exit(10s), 0) << tray.output();
  EXPECT_TRUE(dashboard_children(tray).empty());
  EXPECT_EQ(opened_when_any(), std::vector<std::string>{opening()});
  EXPECT_EQ(test::http_get(port_, "/status").status, 200);  // left running
}

TEST_F(TrayProcess, DashboardThatCannotStartLeavesOpenOnceForTheNextStart) {
  // Bound but not listening: connections are refused and the dashboard cannot bind the port.
  std::optional<test::BoundPort> blocker(port_);
  store::set_setting(keys::OPEN_DASHBOARD_ONCE, "1");

  test::TarvixProcess tray(options({"--tray"}));
  EXPECT_EQ(tray.wait_exit(20s), 0) << tray.output();
  blocker.reset();
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(store::get_setting(keys::OPEN_DASHBOARD_ONCE), "1");
}

}  // namespace
}  // namespace tarvix
