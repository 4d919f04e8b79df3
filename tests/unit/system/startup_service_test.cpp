/*
 * Tests that turning automatic startup on or off writes, checks and removes the right system entry
 * for each platform: a launch agent plus launchctl commands on macOS, a Run value on Windows, and
 * a refusal elsewhere. Each test builds a StartupSystem through the fixture, whose command runner
 * records every command and answers `id` with a fixed user id. Its Run-key store keeps values in
 * memory, so the tests can inspect exactly what the service touched. Several tests compare
 * startup_configuration_valid, which needs an exact match, against startup_enabled, which only
 * needs an entry to be present.
 */
#include "system/startup_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/recording_command_runner.h"
#include "support/temp_dir.h"

namespace tarvix::system {
namespace {

namespace fs = std::filesystem;
using platform::Os;

// Reads in binary mode, so line endings reach the comparison unchanged; a missing file yields an
// empty string.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, so a test can drop a file at a path that does not yet exist,
// such as the agent path.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class StartupTest : public ::testing::Test {
 protected:
  // The executable exists on disk because validity checks reject an entry whose program is gone.
  // The `id` answer "501\n" becomes the launchctl domain gui/501.
  StartupTest() {
    home_ = temp_.path() / "home";
    executable_ = temp_.path() / "Tarvix.app" / "Contents" / "MacOS" / "Tarvix";
    write_text(executable_, "#!/bin/sh\n");
    runner_->answer("id", 0, "501\n");
  }

  // Every platform shares the same runner and run-key store, so commands and registry writes stay
  // visible to the test after the service is gone.
  StartupSystem system(Os os) {
    StartupSystem s;
    s.os = os;
    s.home = home_;
    s.data_dir = home_ / "Library" / "Application Support" / "Tarvix";
    s.tray_command = {executable_.string(), "--tray"};
    s.app_id = "br.com.tarvix.desktop";
    s.runner = runner_;
    s.run_keys = run_keys_;
    return s;
  }

  fs::path agent() const { return launch_agent_path(home_, "br.com.tarvix.desktop"); }

  test::TempDir temp_;
  fs::path home_;
  fs::path executable_;
  std::shared_ptr<test::RecordingCommandRunner> runner_ =
      std::make_shared<test::RecordingCommandRunner>();
  std::shared_ptr<platform::MemoryRunKeyStore> run_keys_ =
      std::make_shared<platform::MemoryRunKeyStore>();
};

// Turning startup on writes the agent property list byte for byte, with its keys in alphabetical
// order, and then reloads it.
TEST_F(StartupTest, MacosTurningOnWritesTheAgentAndReloadsIt) {
  // Only a macOS build joins macOS paths; a Windows build joins them with its own separator.
  if (platform::build_os() == Os::windows) GTEST_SKIP() << "macOS paths as a macOS build joins them";
  StartupService service(system(Os::macos));
  service.set_startup(true);

  // A single segment with forward slashes matches the service's path only when the build joins
  // paths with "/", which is why Windows builds skip this test.
  std::string data = (home_ / "Library/Application Support/Tarvix").string();
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>KeepAlive</key>\n\t<dict>\n\t\t<key>SuccessfulExit</key>\n\t\t<false/>\n\t</dict>\n"
      "\t<key>Label</key>\n\t<string>br.com.tarvix.desktop</string>\n"
      "\t<key>LimitLoadToSessionType</key>\n\t<string>Aqua</string>\n"
      "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" + executable_.string() +
      "</string>\n\t\t<string>--tray</string>\n\t</array>\n"
      "\t<key>RunAtLoad</key>\n\t<true/>\n"
      "\t<key>StandardErrorPath</key>\n\t<string>" + data + "/tarvix_error.log</string>\n"
      "\t<key>StandardOutPath</key>\n\t<string>" + data + "/tarvix.log</string>\n"
      "\t<key>ThrottleInterval</key>\n\t<integer>10</integer>\n"
      "\t<key>WorkingDirectory</key>\n\t<string>" + data + "</string>\n"
      "</dict>\n"
      "</plist>\n";
  EXPECT_EQ(read_text(agent()), expected);

  // The expected order is the user-id lookup, then bootout, then bootstrap, with both launchctl
  // calls on the same agent path in the gui/501 domain.
  std::vector<std::vector<std::string>> commands = {
      {"id", "-u"},
      {"launchctl", "bootout", "gui/501", agent().string()},
      {"launchctl", "bootstrap", "gui/501", agent().string()},
  };
  EXPECT_EQ(runner_->commands(), commands);
  EXPECT_TRUE(service.startup_configuration_valid());
  EXPECT_TRUE(service.startup_enabled());
}

TEST_F(StartupTest, MacosFailedBootstrapLeavesNoAgent) {
  // Every launchctl call succeeds except bootstrap, which returns a nonzero status.
  runner_->on("launchctl", [](const std::vector<std::string>& argv) {
    return platform::CommandResult{argv[1] == "bootstrap" ? 5 : 0, "", ""};
  });
  StartupService service(system(Os::macos));
  try {
    service.set_startup(true);
    FAIL() << "bootstrap failure not reported";
  } catch (const StartupError& error) {
    EXPECT_STREQ(error.what(), "O macOS não conseguiu ativar a inicialização automática.");
  }
  // The agent written before the failed bootstrap must be gone afterwards, so a failure leaves no
  // half-installed entry.
  EXPECT_FALSE(fs::exists(agent()));
}

TEST_F(StartupTest, MacosRefusesADataFolderOnTheDesktop) {
  // Covers the Desktop folder itself, the same folder with a trailing slash, and a folder nested
  // below it.
  for (const fs::path& data : {home_ / "Desktop", home_ / "Desktop/", home_ / "Desktop/tarvix/var"}) {
    StartupSystem s = system(Os::macos);
    s.data_dir = data;
    try {
      StartupService(s).set_startup(true);
      FAIL() << data;
    } catch (const StartupError& error) {
      EXPECT_EQ(std::string(error.what()), STARTUP_DESKTOP_REFUSED);
    }
  }
  EXPECT_FALSE(fs::exists(agent()));
  // No command ran, not even `id -u`, so the Desktop check happens before any system call.
  EXPECT_TRUE(runner_->commands().empty());

  // A neighbour whose name only begins like the Desktop folder is no refusal.
  StartupSystem s = system(Os::macos);
  s.data_dir = home_ / "Desktop2";
  EXPECT_NO_THROW(StartupService(s).set_startup(true));
}

// Turning startup off when nothing is loaded still succeeds. When a stale file exists, off both
// unloads it with bootout and deletes it.
TEST_F(StartupTest, MacosTurningOffUnloadsAndDeletesAndNeverFailsWhenMissing) {
  StartupService service(system(Os::macos));
  runner_->answer("launchctl", 113);  // nothing loaded
  EXPECT_NO_THROW(service.set_startup(false));

  write_text(agent(), "stale");
  service.set_startup(false);
  EXPECT_FALSE(fs::exists(agent()));
  EXPECT_EQ(runner_->commands_of("launchctl").back(),
            (std::vector<std::string>{"launchctl", "bootout", "gui/501", agent().string()}));
}

TEST_F(StartupTest, MacosAgentValidity) {
  StartupSystem s = system(Os::macos);
  std::string good = launch_agent_xml(s);
  StartupSystem other = s;
  other.tray_command = {(temp_.path() / "gone" / "Tarvix").string(), "--tray"};
  StartupSystem extra = s;
  extra.tray_command.push_back("--after-install");

  // Each case sets the agent file's content and the validity expected from it; startup_enabled
  // must agree with validity on macOS.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file at all
    bool valid;
  };
  const Case cases[] = {
      {"no agent", std::nullopt, false},
      {"this copy", good, true},
      {"not a property list", "not a plist <", false},
      {"root is an array",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
       false},
      {"no ProgramArguments",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Label</key><string>x</string>"
       "</dict></plist>",
       false},
      {"executable that no longer exists", launch_agent_xml(other), false},
      {"other arguments", launch_agent_xml(extra), false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The error_code overload keeps removal of an absent agent from throwing, so every case starts
    // from no file.
    fs::remove(agent(), ec);
    if (c.content) write_text(agent(), *c.content);
    StartupService service(s);
    EXPECT_EQ(service.startup_configuration_valid(), c.valid) << c.name;
    EXPECT_EQ(service.startup_enabled(), c.valid) << c.name;
  }

  // A folder where the agent should be is not a regular file.
  fs::remove(agent());
  // A directory at the agent path must still read as invalid.
  fs::create_directories(agent());
  EXPECT_FALSE(StartupService(s).startup_configuration_valid());
}

TEST_F(StartupTest, WindowsRunValue) {
  StartupService service(system(Os::windows));
  service.set_startup(true);
  // The Run value wraps each argument in double quotes and joins them with one space.
  std::string expected = "\"" + executable_.string() + "\" \"--tray\"";
  EXPECT_EQ(run_keys_->read("Tarvix"), expected);
  EXPECT_TRUE(service.startup_configuration_valid());
  EXPECT_TRUE(service.startup_enabled());

  // Data that differ only in case or quoting point elsewhere, yet the switch shows "on".
  for (const std::string& data :
       {"\"" + executable_.string() + "\" \"--TRAY\"", executable_.string() + " --tray"}) {
    run_keys_->write("Tarvix", data);
    EXPECT_FALSE(service.startup_configuration_valid()) << data;
    EXPECT_TRUE(service.startup_enabled()) << data;
  }

  service.set_startup(false);
  // Turning startup off deletes the value, and read returns an empty optional.
  EXPECT_FALSE(run_keys_->read("Tarvix"));
  EXPECT_NO_THROW(service.set_startup(false));  // a missing value is no failure
  EXPECT_FALSE(service.startup_enabled());
  // The Windows path uses only the run-key store and never the command runner.
  EXPECT_TRUE(runner_->commands().empty());
}

// The service writes the value even though the executable does not exist, and validity then
// rejects it.
TEST_F(StartupTest, WindowsValueForAMissingExecutableIsNotValid) {
  StartupSystem s = system(Os::windows);
  s.tray_command = {(temp_.path() / "gone.exe").string(), "--tray"};
  StartupService service(s);
  service.set_startup(true);
  EXPECT_FALSE(service.startup_configuration_valid());
  EXPECT_TRUE(service.startup_enabled());
}

TEST_F(StartupTest, WindowsRegistryFailuresReachTheCallerButNotTheTests) {
  StartupService service(system(Os::windows));
  service.set_startup(true);
  // From here on every registry access fails. Turning startup off throws std::system_error, while
  // both queries report false instead of throwing.
  run_keys_->fail_with_access_denied(true);
  EXPECT_THROW(service.set_startup(false), std::system_error);
  EXPECT_FALSE(service.startup_enabled());
  EXPECT_FALSE(service.startup_configuration_valid());
}

TEST_F(StartupTest, OtherSystemsRefuse) {
  StartupService service(system(Os::other));
  // Enabling and disabling both throw the same StartupError.
  for (bool enabled : {true, false}) {
    try {
      service.set_startup(enabled);
      FAIL();
    } catch (const StartupError& error) {
      EXPECT_STREQ(error.what(), "A inicialização automática está disponível no Windows e no macOS.");
    }
  }
  EXPECT_FALSE(service.startup_enabled());
  EXPECT_FALSE(service.startup_configuration_valid());
  // Refusing also means no folder was created under the home directory.
  EXPECT_FALSE(fs::exists(home_ / "Library"));
}

}  // namespace
}  // namespace tarvix::system
