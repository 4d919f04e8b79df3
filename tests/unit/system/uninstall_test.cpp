/*
 * Tests the full uninstall: the confirmation word, shell and PowerShell quoting, and the commands
 * started for each system. Also covers refusal when the user folder is missing or relative.
 * uninstall_completely checks the word first and the user folder next, and only then stops the
 * monitor and starts one detached removal command. Two tests run the generated macOS script under
 * /bin/sh, with fake launchctl and sleep, against real files and check what survives.
 */
#include "system/uninstall.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/command_runner.h"
#include "platform/os.h"
#include "platform/process.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "system/startup_service.h"

namespace tarvix::system {
namespace {

namespace fs = std::filesystem;
using platform::Os;

// Creates the parent folders and writes bytes unchanged.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The macOS removal script runs under /bin/sh with the POSIX tools, which Windows has not.
constexpr const char* kNoPosixShell = "the macOS removal script needs /bin/sh and POSIX tools";
// Only a macOS build joins macOS paths; a Windows build joins them with its own separator.
constexpr const char* kMacosPathsOnMacos = "macOS paths as a macOS build joins them";

// owner_all replaces the file's permissions with read, write and execute for the owner, so /bin/sh
// can run the fake tool from PATH.
void write_tool(const fs::path& file, const std::string& body) {
  write_text(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all);
}

TEST(ShellQuote, QuotesEverythingButPlainPaths) {
  struct Case {
    const char* text;
    const char* quoted;
  };
  // Paths made only of the listed plain characters stay bare; anything else is wrapped in single
  // quotes. A single quote inside closes the quoting, adds a double-quoted quote and reopens it,
  // and an empty string becomes ''.
  const Case cases[] = {
      {"/Users/ana/Library/Application Support/Tarvix", "'/Users/ana/Library/Application Support/Tarvix'"},
      {"/Users/ana_b@x%+=:,.-/Tarvix", "/Users/ana_b@x%+=:,.-/Tarvix"},
      {"/Users/O'Brien", "'/Users/O'\"'\"'Brien'"},
      {"/tmp/$(reboot)`x`;*", "'/tmp/$(reboot)`x`;*'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
}

TEST(UninstallConfirmation, AcceptsOnlyTheWord) {
  // Surrounding blanks and tabs are ignored, and case does not matter.
  EXPECT_TRUE(uninstall_confirmed(std::string("  remover \t")));
  EXPECT_TRUE(uninstall_confirmed(std::string("REMOVER")));
  // The word must match exactly: no other word, no empty text, no extra letter and no missing
  // value.
  for (const auto& word : {std::optional<std::string>("REMOVE"), std::optional<std::string>(""),
                           std::optional<std::string>("REMOVERR"), std::optional<std::string>()}) {
    EXPECT_FALSE(uninstall_confirmed(word)) << word.value_or("<none>");
  }
}

class UninstallTest : public ::testing::Test {
 protected:
  UninstallSystem system(Os os) {
    UninstallSystem s;
    s.os = os;
    s.home = "/Users/ana";
    s.data_dir = "/Users/ana/Library/Application Support/Tarvix";
    s.app_id = "br.com.tarvix.desktop";
    s.runner = runner_;
    return s;
  }

  // Records calls without running them, so the tests inspect argv and the detached flag.
  std::shared_ptr<test::RecordingCommandRunner> runner_ =
      std::make_shared<test::RecordingCommandRunner>();
  int stops_ = 0;
  std::function<void()> stop_monitor_ = [this] { ++stops_; };
};

TEST_F(UninstallTest, WrongConfirmationDoesNothing) {
  EXPECT_EQ(uninstall_completely(std::string("REMOVE"), system(Os::macos), stop_monitor_),
            UninstallOutcome::not_confirmed);
  EXPECT_EQ(stops_, 0);
  EXPECT_TRUE(runner_->calls().empty());
}

// On another system the monitor is still stopped before the refusal.
TEST_F(UninstallTest, OtherSystemsStopTheMonitorAndRemoveNothing) {
  EXPECT_EQ(uninstall_completely(std::string("remover"), system(Os::other), stop_monitor_),
            UninstallOutcome::unsupported_system);
  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(runner_->calls().empty());
}

TEST_F(UninstallTest, MacosStartsTheDetachedShell) {
  if (platform::build_os() == Os::windows) GTEST_SKIP() << kMacosPathsOnMacos;
  EXPECT_EQ(uninstall_completely(std::string("REMOVER"), system(Os::macos), stop_monitor_),
            UninstallOutcome::started);
  EXPECT_EQ(stops_, 1);
  auto calls = runner_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].detached);
  // The script waits, unloads the agent while ignoring any failure, and then deletes the agent,
  // the data folder and the app bundle. Only the data folder is quoted, because only it holds a
  // blank.
  std::vector<std::string> expected = {
      "/bin/sh", "-c",
      "sleep 2; launchctl bootout gui/$(id -u) "
      "/Users/ana/Library/LaunchAgents/br.com.tarvix.desktop.plist >/dev/null 2>&1 || true; "
      "rm -f -- /Users/ana/Library/LaunchAgents/br.com.tarvix.desktop.plist; "
      "rm -rf -- '/Users/ana/Library/Application Support/Tarvix' /Applications/Tarvix.app"};
  EXPECT_EQ(calls[0].argv, expected);
}

TEST_F(UninstallTest, WindowsStartsPowershellWithDoubledQuotes) {
  UninstallSystem s = system(Os::windows);
  s.local_app_data = "C:\\Users\\O'Brien\\AppData\\Local";
  EXPECT_EQ(uninstall_completely(std::string("remover"), s, stop_monitor_), UninstallOutcome::started);
  auto calls = runner_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].detached);
  // On Windows the target comes from local_app_data plus the app folder. A single quote inside a
  // single-quoted PowerShell literal is doubled.
  std::vector<std::string> expected = {
      "powershell", "-NoProfile", "-WindowStyle", "Hidden", "-Command",
      "Start-Sleep -Seconds 2; Remove-ItemProperty -Path "
      "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Run' -Name 'Tarvix' "
      "-ErrorAction SilentlyContinue; Remove-Item -LiteralPath "
      "'C:\\Users\\O''Brien\\AppData\\Local\\Tarvix' -Recurse -Force -ErrorAction SilentlyContinue"};
  EXPECT_EQ(calls[0].argv, expected);
}

// PowerShell reads U+2018 to U+201B as single quotes too: each of them is doubled like '.
TEST_F(UninstallTest, WindowsDoublesEveryKindOfSingleQuote) {
  struct Case {
    const char* folder;
    const char* quoted;
  };
  const Case cases[] = {
      {"Sant\u2019Anna", "Sant\u2019\u2019Anna"},
      {"Sant\u2018Anna", "Sant\u2018\u2018Anna"},
      {"a\u201Ab\u201Bc", "a\u201A\u201Ab\u201B\u201Bc"},
      {"O'Brien \u2019; Remove-Item C:\\ \u2019",
       "O''Brien \u2019\u2019; Remove-Item C:\\ \u2019\u2019"},
      {"\u201C\u00E9\u2032",
       "\u201C\u00E9\u2032"},  // double quotes and primes are no single quotes
  };
  for (const auto& c : cases) {
    // Checks only the -LiteralPath argument of the generated command, where the folder name
    // appears quoted.
    EXPECT_NE(windows_removal_command(std::string("C:\\Users\\") + c.folder + "\\Tarvix")
                  .find("-LiteralPath 'C:\\Users\\" + std::string(c.quoted) + "\\Tarvix' -Recurse"),
              std::string::npos)
        << c.folder;
  }
}

// Without a user folder every target would be relative to wherever the shell happens to run: the
// removal is refused, and nothing is stopped or started.
TEST_F(UninstallTest, AMissingUserFolderRefusesTheRemoval) {
  struct Case {
    const char* name;
    Os os;
    std::string home;
    std::optional<std::string> local_app_data;
    std::string data_dir;
  };
  const std::string data = "/Users/ana/Library/Application Support/Tarvix";
  // On Windows an empty LOCALAPPDATA is refused even when home is set. With no LOCALAPPDATA the
  // fallback uses home, which here is empty.
  const Case cases[] = {
      {"macOS, empty HOME", Os::macos, "", std::nullopt, data},
      {"macOS, relative HOME", Os::macos, "Users/ana", std::nullopt, data},
      {"macOS, relative data folder", Os::macos, "/Users/ana", std::nullopt, "Tarvix"},
      {"Windows, empty LOCALAPPDATA", Os::windows, "C:\\Users\\ana", std::string(), data},
      {"Windows, no LOCALAPPDATA, empty home", Os::windows, "", std::nullopt, data},
      {"Windows, relative LOCALAPPDATA", Os::windows, "C:\\Users\\ana", std::string("AppData"),
       data},
  };
  for (const auto& c : cases) {
    UninstallSystem s = system(c.os);
    s.home = c.home;
    s.local_app_data = c.local_app_data;
    s.data_dir = c.data_dir;
    EXPECT_EQ(uninstall_completely(std::string("REMOVER"), s, stop_monitor_),
              UninstallOutcome::no_user_folder)
        << c.name;
  }
  // Refusals happen before the monitor stops or any command starts.
  EXPECT_EQ(stops_, 0);
  EXPECT_TRUE(runner_->calls().empty());

  UninstallSystem unc = system(Os::windows);
  // A UNC path counts as absolute, so the removal starts.
  unc.local_app_data = "\\\\servidor\\ana";
  EXPECT_EQ(uninstall_completely(std::string("REMOVER"), unc, stop_monitor_),
            UninstallOutcome::started);
}

TEST(WindowsInstallDir, FallsBackToTheHomeFolder) {
  // Without LOCALAPPDATA the folder goes under home; a trailing backslash on LOCALAPPDATA is not
  // doubled.
  EXPECT_EQ(windows_install_dir(std::nullopt, "C:\\Users\\ana"), "C:\\Users\\ana\\Tarvix");
  EXPECT_EQ(windows_install_dir(std::string("D:\\Local\\"), "C:\\Users\\ana"), "D:\\Local\\Tarvix");
}

// The generated script really runs under /bin/sh against a home whose folder names hold blanks
// and single quotes; launchctl and sleep are fakes on PATH, rm is the real one.
TEST(MacosRemovalScript, RemovesExactlyTheIntendedPaths) {
  if (platform::build_os() == Os::windows) GTEST_SKIP() << kNoPosixShell;
  test::TempDir temp;
  fs::path root = temp.path();
  fs::path home = root / "Sant\u2019Anna O'Brien";
  fs::path data = home / "Library" / "Application Support" / "-Tar[v]ix 'dados'";
  fs::path agent = launch_agent_path(home, "br.com.tarvix.desktop");
  fs::path bundle = root / "Apps 'x'" / "Tarvix (1).app";
  write_text(data / "monitor_bug.db", "db");
  write_text(data / "monitor_bug" / "td.binlog", "session");
  write_text(agent, "<plist/>");
  write_text(bundle / "Contents" / "MacOS" / "Tarvix", "exe");

  // What must survive, including the places a split word would hit.
  const std::vector<fs::path> survivors = {
      root / "Sant\u2019Anna",
      root / "O'Brien",
      home / "Library" / "LaunchAgents" / "other.plist",
      home / "Library" / "Application Support" / "-Tarvix 'dados'",
      home / "Library" / "Application Support" / "-Tar",
      home / "Library" / "Application Support" / "Other" / "f",
      root / "Apps",
      root / "Apps 'x'" / "Tarvix.app" / "f",
      root / "Apps 'x'" / "Tarvix (1)",
      root / "elsewhere" / "Tarvix.app" / "Contents" / "Info.plist"};
  for (const auto& path : survivors) write_text(path, "keep");

  fs::path bin = root / "bin";
  fs::path log = root / "launchctl.log";
  // The fake launchctl appends one argument per line to TOOL_LOG and exits with a nonzero status,
  // which the script must tolerate. The fake sleep returns at once.
  write_tool(bin / "launchctl", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$TOOL_LOG\"\nexit 3\n");
  write_tool(bin / "sleep", "exit 0\n");

  std::string script = macos_removal_script(agent, data, bundle);
  platform::SpawnOptions options;
  // Putting the fake bin folder first on PATH makes the script find the fakes before the system
  // tools.
  options.extra_env = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"TOOL_LOG", log.string()}};
  auto child = platform::spawn({"/bin/sh", "-c", script}, options);
  ASSERT_EQ(child.wait(std::chrono::seconds(20)), 0);

  EXPECT_FALSE(fs::exists(agent));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(bundle));
  for (const auto& path : survivors) EXPECT_TRUE(fs::exists(path)) << path;
  const std::string user_id = platform::SystemCommandRunner().run({"id", "-u"}).output;
  // The output of `id -u` ends with a newline, which supplies the line break between the domain
  // and the agent path.
  EXPECT_EQ(read_text(log), "bootout\ngui/" + user_id + agent.string() + "\n");

  // Run again with nothing left to remove: every step is still attempted and nothing fails.
  auto again = platform::spawn({"/bin/sh", "-c", script}, options);
  EXPECT_EQ(again.wait(std::chrono::seconds(20)), 0);
  for (const auto& path : survivors) EXPECT_TRUE(fs::exists(path)) << path;
}

// Targets whose names begin with "-" are paths, never options of rm, even where the shell sees
// them as relative words.
TEST(MacosRemovalScript, ALeadingHyphenIsAPathNotAnOption) {
  if (platform::build_os() == Os::windows) GTEST_SKIP() << kNoPosixShell;
  test::TempDir temp;
  const fs::path root = temp.path();
  write_text(root / "-f.plist", "<plist/>");
  write_text(root / "-rf" / "monitor_bug.db", "db");
  write_text(root / "-Tarvix (1).app" / "Contents" / "MacOS" / "Tarvix", "exe");
  write_text(root / "keep", "keep");
  write_tool(root / "bin" / "launchctl", "exit 3\n");
  write_tool(root / "bin" / "sleep", "exit 0\n");

  platform::SpawnOptions options;
  // The working folder makes the relative names resolve inside the temporary folder; "--" makes rm
  // treat them as operands.
  options.working_dir = root;
  options.extra_env = {{"PATH", (root / "bin").string() + ":/usr/bin:/bin"}};
  auto child = platform::spawn(
      {"/bin/sh", "-c", macos_removal_script("-f.plist", "-rf", "-Tarvix (1).app")}, options);
  ASSERT_EQ(child.wait(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(fs::exists(root / "-f.plist"));
  EXPECT_FALSE(fs::exists(root / "-rf"));
  EXPECT_FALSE(fs::exists(root / "-Tarvix (1).app"));
  EXPECT_TRUE(fs::exists(root / "keep"));
}

// The page offers neither a script nor a link.
TEST(RemovalPage, HasTheHeadingAndNoScriptOrLinkToFollow) {
  std::string page = removal_page();
  EXPECT_NE(page.find("<title>Tarvix removido</title>"), std::string::npos);
  EXPECT_NE(page.find("Remoção iniciada"), std::string::npos);
  EXPECT_NE(page.find("Você já pode fechar esta janela."), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<a "), std::string::npos);
}

}  // namespace
}  // namespace tarvix::system
