/*
 * Drives dispatch with a fake startup registration, settings in a throwaway database, and role
 * callbacks that record which role ran and with what arguments. Each test configures the fixture's
 * context and then checks the role chosen, the registrations made, the settings stored and the
 * environment variables set.
 */
#include <gtest/gtest.h>

#include "app/launcher.h"
#include "platform/environment.h"
#include "store/settings.h"
#include "support/test_database.h"

namespace tarvix::app {
namespace {

// set_startup counts only registrations that succeed and makes the entry enabled and valid
// together; with `fail` set it throws before counting.
class FakeStartup final : public StartupOperations {
 public:
  bool enabled = false;
  bool valid = false;
  bool fail = false;
  int registrations = 0;
  void set_startup(bool on) override {
    if (fail) throw std::runtime_error("bootstrap failed");
    ++registrations;
    enabled = valid = on;
  }
  bool startup_enabled() override { return enabled; }
  bool startup_configuration_valid() override { return valid; }
};

// Records which role ran with which arguments and what the browser was asked to open.
struct LauncherFixture : ::testing::Test {
  test::TestDatabase db;
  FakeStartup startup;
  std::string ran;
  Args role_args;
  std::vector<std::string> opened;
  bool ready = false;
  LauncherContext context;

  // The two variables are unset first so values from the outer environment cannot steer dispatch.
  void SetUp() override {
    db.env().unset("TARVIX_OPEN_ON_START");
    db.env().unset("TARVIX_SKIP_STARTUP");
    context.installed = true;
    context.executable = "/Applications/Tarvix.app/Contents/MacOS/Tarvix";
    context.os = platform::Os::macos;
    context.startup = &startup;
    context.dashboard_ready = [this] { return ready; };
    context.open_in_browser = [this](const std::string& url) { opened.push_back(url); };
    // Every role records its name and arguments and returns 0, so launch results show dispatch
    // alone.
    auto role = [this](const char* name) {
      return [this, name](const Args& args) {
        ran = name;
        role_args = args;
        return 0;
      };
    };
    context.run_dashboard = role("dashboard");
    context.run_monitor = role("monitor");
    context.run_tray = role("tray");
  }
  // Inserts the program name, so tests list only switches.
  int launch(Args args) {
    args.insert(args.begin(), "tarvix");
    return dispatch(args, context);
  }
  // "<unset>" tells a missing variable apart from an empty one.
  std::string env(const char* name) { return platform::get_env_or(name, "<unset>"); }
};

TEST_F(LauncherFixture, SwitchTableFirstMatchInTableOrderAndSwitchRemoved) {
  struct Case {
    Args args;
    std::string role;
    Args seen;
    std::string open_on_start;
  };
  // --dashboard wins over --monitor in either position, and the role sees the arguments without
  // its own switch. With --tray, --open-dashboard is also removed and turns into
  // TARVIX_OPEN_ON_START=1.
  const Case cases[] = {
      {{"--dashboard", "--monitor"}, "dashboard", {"tarvix", "--monitor"}, "<unset>"},
      {{"--monitor", "--dashboard"}, "dashboard", {"tarvix", "--monitor"}, "<unset>"},
      {{"--monitor", "--listar-grupos"}, "monitor", {"tarvix", "--listar-grupos"}, "<unset>"},
      {{"--tray", "--open-dashboard"}, "tray", {"tarvix"}, "1"},
      {{"--tray"}, "tray", {"tarvix"}, "<unset>"},
  };
  for (const auto& c : cases) {
    // The variable persists between cases, so each case starts from unset.
    db.env().unset("TARVIX_OPEN_ON_START");
    ran.clear();
    EXPECT_EQ(launch(c.args), 0);
    EXPECT_EQ(ran, c.role) << c.args[0];
    EXPECT_EQ(role_args, c.seen) << c.args[0];
    EXPECT_EQ(env("TARVIX_OPEN_ON_START"), c.open_on_start) << c.args[0];
  }
}

TEST_F(LauncherFixture, NoSwitchWithDashboardAnsweringOnlyOpensTheBrowser) {
  ready = true;
  EXPECT_EQ(launch({"--open-dashboard"}), 0);
  EXPECT_EQ(ran, "");
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:8765/"});
  EXPECT_EQ(startup.registrations, 0);
}

// The first start registers, stores three flags and ends without a role. The second finds the
// entry valid and runs the tray with the dashboard set to open.
TEST_F(LauncherFixture, FirstStartRegistersAndEnds) {
  EXPECT_EQ(launch({}), 0);
  EXPECT_EQ(ran, "");
  EXPECT_EQ(startup.registrations, 1);
  EXPECT_EQ(store::get_setting(store::keys::OPEN_DASHBOARD_ONCE), "1");
  EXPECT_EQ(store::get_setting(store::keys::STARTUP_CONFIGURED), "1");
  EXPECT_EQ(store::get_setting(store::keys::MONITOR_ENABLED), "1");
  // Later start, dashboard down, entry valid: straight to the tray, which opens the dashboard.
  EXPECT_EQ(launch({}), 0);
  EXPECT_EQ(ran, "tray");
  EXPECT_EQ(startup.registrations, 1);
  EXPECT_EQ(env("TARVIX_OPEN_ON_START"), "1");
}

// A configured entry that reads invalid is registered again.
TEST_F(LauncherFixture, MovedCopyIsRegisteredAgain) {
  store::set_setting(store::keys::STARTUP_CONFIGURED, "1");
  startup.valid = false;
  EXPECT_EQ(launch({}), 0);
  EXPECT_EQ(startup.registrations, 1);
}

// After a throwing registration the tray still runs. The flags stay empty, so the next start
// retries, and monitoring is switched on even though it was "0".
TEST_F(LauncherFixture, FailedRegistrationFallsBackToTheTrayAndRetriesNextTime) {
  store::set_setting(store::keys::MONITOR_ENABLED, "0");
  startup.fail = true;
  EXPECT_EQ(launch({}), 0);
  EXPECT_EQ(ran, "tray");
  EXPECT_EQ(store::get_setting(store::keys::STARTUP_CONFIGURED), "");
  EXPECT_EQ(store::get_setting(store::keys::OPEN_DASHBOARD_ONCE), "");
  EXPECT_EQ(store::get_setting(store::keys::MONITOR_ENABLED), "1");
}

// Two launches, one from a mounted-volume path and one not installed, both reach the tray without
// registering.
TEST_F(LauncherFixture, NeverRegistersFromAMountedVolumeOrADevelopmentBuild) {
  context.executable = "/Volumes/Tarvix/Tarvix.app/Contents/MacOS/Tarvix";
  EXPECT_EQ(launch({}), 0);
  context.executable = "/Applications/Tarvix.app/Contents/MacOS/Tarvix";
  context.installed = false;
  EXPECT_EQ(launch({}), 0);
  EXPECT_EQ(startup.registrations, 0);
  EXPECT_EQ(ran, "tray");
}

TEST_F(LauncherFixture, AfterInstallOnMacosWithStartupEnabledReRegistersAndEnds) {
  startup.enabled = startup.valid = true;
  EXPECT_EQ(launch({"--after-install"}), 0);
  EXPECT_EQ(ran, "");
  EXPECT_EQ(startup.registrations, 1);
  EXPECT_EQ(store::get_setting(store::keys::OPEN_DASHBOARD_ONCE), "1");
}

// Already configured: --after-install sets TARVIX_SKIP_STARTUP and passes only the program name
// on.
TEST_F(LauncherFixture, AfterInstallWhenConfiguredSkipsRegistrationAndRunsTheTray) {
  store::set_setting(store::keys::STARTUP_CONFIGURED, "1");
  context.os = platform::Os::windows;
  startup.enabled = true;
  EXPECT_EQ(launch({"--after-install"}), 0);
  EXPECT_EQ(env("TARVIX_SKIP_STARTUP"), "1");
  EXPECT_EQ(startup.registrations, 0);
  EXPECT_EQ(ran, "tray");
  EXPECT_EQ(role_args, Args{"tarvix"});
}

// On Windows the first start still registers, but then runs the tray instead of ending.
TEST_F(LauncherFixture, FirstStartOnWindowsRegistersThenRunsTheTray) {
  context.os = platform::Os::windows;
  EXPECT_EQ(launch({}), 0);
  EXPECT_EQ(startup.registrations, 1);
  EXPECT_EQ(ran, "tray");
}

}  // namespace
}  // namespace tarvix::app
