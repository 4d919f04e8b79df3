// The tray role as a process, with the real dashboard as its child. No display is given, so the
// tray has no tray facility and lives as long as the dashboard it started. A recording xdg-open
// first on PATH stands for the browser.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "store/schema.h"
#include "store/settings.h"
#include "support/env_guard.h"
#include "support/process_helpers.h"
#include "support/temp_dir.h"

namespace tarvix {
namespace {

using namespace std::chrono_literals;
namespace keys = store::keys;

// The children of the process that run the dashboard role (an opener it started may linger).
std::vector<pid_t> dashboard_children(const test::TarvixProcess& process) {
  std::vector<pid_t> found;
  for (pid_t pid : process.children()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(std::string("--dashboard\0", 12)) != std::string::npos) found.push_back(pid);
  }
  return found;
}

class TrayProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TARVIX_DB_PATH", (data_.path() / "monitor_bug.db").string());
    store::init_db();
    std::filesystem::create_directories(bin_.path());
    const auto opener = bin_.path() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened_file().string()
                          << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  }

  // A dashboard the tray started outlives the tray; end any left by a failed test.
  void TearDown() override {
    for (pid_t pid : strays_) ::kill(pid, SIGKILL);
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
    options.env["PATH"] = bin_.path().string() + ":" + std::getenv("PATH");
    options.env["DISPLAY"] = "";
    options.env["WAYLAND_DISPLAY"] = "";
    return options;
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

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
  EXPECT_EQ(opened(), std::vector<std::string>{url()});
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
  EXPECT_EQ(opened(), std::vector<std::string>{url()});
  EXPECT_EQ(test::http_get(port_, "/status").status, 200);  // left running
}

TEST_F(TrayProcess, DashboardThatCannotStartLeavesOpenOnceForTheNextStart) {
  // Bound but not listening: connections are refused and the dashboard cannot bind the port.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  store::set_setting(keys::OPEN_DASHBOARD_ONCE, "1");

  test::TarvixProcess tray(options({"--tray"}));
  EXPECT_EQ(tray.wait_exit(20s), 0) << tray.output();
  ::close(blocker);
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(store::get_setting(keys::OPEN_DASHBOARD_ONCE), "1");
}

}  // namespace
}  // namespace tarvix
