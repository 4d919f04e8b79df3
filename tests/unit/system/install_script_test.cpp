#include "system/install_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/os.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace tarvix::system {
namespace {

namespace fs = std::filesystem;

// Parent folders are created first, so callers can write deep paths in one call. Binary mode
// writes the bytes unchanged.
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

// The macOS install script runs under /bin/sh with the POSIX tools, which Windows has not.
constexpr const char* kNoPosixShell = "the macOS install script needs /bin/sh and POSIX tools";

void write_tool(const fs::path& file, const std::string& body) {
  write_text(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all);
}

// The install script really runs under /bin/sh, against folders whose names hold blanks and
// single quotes, with ditto, open and sleep replaced by recording stand-ins on PATH.
class InstallScriptTest : public ::testing::Test {
 protected:
  InstallScriptTest() {
    root_ = temp_.path() / "Ana's Mac";
    target_ = root_ / "My Apps 'x'" / "Tarvix.app";
    work_ = root_ / "tmp" / "tarvix-update-a b'c";
    new_app_ = work_ / "Tarvix.app";
    write_text(target_ / "Contents" / "MacOS" / "Tarvix", "old");
    write_text(target_ / "Contents" / "Info.plist", "old plist");
    write_text(new_app_ / "Contents" / "MacOS" / "Tarvix", "new");
    write_text(work_ / "Tarvix-update.dmg", "image");
    write_text(work_ / "install-update.sh", install_script({"ditto", "open", "rm"}));
    // The survivors share leading parts of the target and work folder names, so they remain only
    // if the script handles those paths whole.
    for (const auto& path : survivors()) write_text(path, "keep");

    bin_ = temp_.path() / "bin";
    // Each call appends its command name and every argument, each followed by a pipe, then a
    // newline, so the log shows exact argument boundaries.
    std::string record =
        "printf '%s|' \"$(basename \"$0\")\" \"$@\" >> \"$TOOL_LOG\"; printf '\\n' >> "
        "\"$TOOL_LOG\"\n";
    write_tool(bin_ / "open", record);
    write_tool(bin_ / "sleep", "exit 0\n");
    // This ditto logs its call and exits 1 when DITTO_FAILS is set. Otherwise it copies the source
    // folder's contents into the destination.
    write_tool(bin_ / "ditto", record + "[ -n \"$DITTO_FAILS\" ] && exit 1\nmkdir -p \"$2\" && cp -R \"$1/.\" \"$2/\"\n");
  }

  void SetUp() override {
    // The constructor has already written the files; on Windows only the test body is skipped.
    if (platform::build_os() == platform::Os::windows) GTEST_SKIP() << kNoPosixShell;
  }

  std::vector<fs::path> survivors() const {
    return {root_ / "My Apps", root_ / "My", root_ / "tmp" / "tarvix-update-a",
            root_ / "tmp" / "other" / "file", root_ / "My Apps 'x'" / "Other.app" / "f"};
  }

  int run_script(std::map<std::string, std::string> env = {}) {
    platform::SpawnOptions options;
    options.extra_env = std::move(env);
    options.extra_env["PATH"] = bin_.string() + ":/usr/bin:/bin";
    options.extra_env["TOOL_LOG"] = (temp_.path() / "tools.log").string();
    auto child = platform::spawn({"/bin/sh", (work_ / "install-update.sh").string(), target_.string(),
                                  new_app_.string(), work_.string()},
                                 options);
    // Waits at most 20 s; a script still running after that is reported as -1.
    return child.wait(std::chrono::seconds(20)).value_or(-1);
  }

  std::string tool_log() const { return read_text(temp_.path() / "tools.log"); }

  test::TempDir temp_;
  fs::path root_, target_, work_, new_app_, bin_;
};

TEST_F(InstallScriptTest, ReplacesTheApplicationOpensItAndRemovesTheWorkFolder) {
  ASSERT_EQ(run_script(), 0);
  EXPECT_EQ(read_text(target_ / "Contents" / "MacOS" / "Tarvix"), "new");
  EXPECT_FALSE(fs::exists(work_));
  for (const auto& path : survivors()) EXPECT_TRUE(fs::exists(path)) << path;
  // Exactly one ditto call from the new app to the target, then one open of the target, and no
  // other tool calls.
  std::string expected = "ditto|" + new_app_.string() + "|" + target_.string() + "|\n" + "open|" +
                         target_.string() + "|\n";
  EXPECT_EQ(tool_log(), expected);
}

TEST_F(InstallScriptTest, AFailedCopyEndsWithStatusOneAndOpensNothing) {
  // When ditto fails, the status is 1, the work folder with its image is kept, the old executable
  // is unchanged and open is never called.
  EXPECT_EQ(run_script({{"DITTO_FAILS", "1"}}), 1);
  EXPECT_TRUE(fs::exists(work_ / "Tarvix-update.dmg"));
  EXPECT_EQ(read_text(target_ / "Contents" / "MacOS" / "Tarvix"), "old");
  EXPECT_EQ(tool_log().find("open|"), std::string::npos);
  for (const auto& path : survivors()) EXPECT_TRUE(fs::exists(path)) << path;
}

// A process whose command line is `argv`, started from a copy of sleep so that its first word
// can be any path; it runs until it is signalled.
class Running {
 public:
  // The copy keeps the given path, so the process's command line starts with that path. A file
  // already at that path is reused instead of copied.
  explicit Running(const fs::path& executable, std::vector<std::string> argv = {}) {
    fs::create_directories(executable.parent_path());
    if (!fs::exists(executable)) fs::copy_file("/bin/sleep", executable);
    // Without argv, the copy runs for 60 s.
    if (argv.empty()) argv = {executable.string(), "60"};
    child_ = platform::spawn(argv);
  }
  // Killing and waiting here means no process outlives its case, even one that failed an
  // assertion.
  ~Running() {
    child_.kill();
    child_.wait();
  }
  // The exit status when it has ended within the time, else nothing (it still runs).
  std::optional<int> ended(std::chrono::milliseconds within) { return child_.wait(within); }

 private:
  platform::ChildProcess child_;
};

// The script ends exactly the processes started from the application's own executable, found by
// comparing command lines literally: names that mean something to a pattern match are plain text.
TEST(InstallScriptEnding, EndsTheRunningCopyAndNothingElseWhateverTheNames) {
  if (platform::build_os() == platform::Os::windows) GTEST_SKIP() << kNoPosixShell;
  struct Case {
    const char* folder;
    const char* application;
    const char* neighbour;  // another application beside it, left running
  };
  // Names with parentheses, brackets, dots, an asterisk, a leading dash, apostrophes and a
  // typographic quote, each placed beside a neighbour that a loose pattern match could confuse
  // with it.
  const Case cases[] = {
      {"Apps", "Tarvix (1).app", "Tarvix 1.app"},
      {"Apps", "Tar[v]ix.app", "Tarvix.app"},
      {"Apps", "Tarvix.app", "Tar.vix.app"},
      {"Apps (x) [y] *", "-Tarvix.app", "Tarvix.app"},
      {"Sant\u2019Anna's Apps", "Sant\u2019Anna's Tarvix.app", "Sant\u2019Anna.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.application);
    test::TempDir temp;
    const fs::path apps = temp.path() / c.folder;
    const fs::path target = apps / c.application;
    const fs::path executable = target / "Contents" / "MacOS" / "Tarvix";
    const fs::path work = temp.path() / "work";
    write_text(work / "Tarvix.app" / "Contents" / "MacOS" / "Tarvix", "new");
    write_text(work / "install-update.sh", install_script({"ditto", "open", "rm"}));
    const fs::path bin = temp.path() / "bin";
    write_tool(bin / "ditto", "exit 0\n");
    write_tool(bin / "open", "exit 0\n");
    write_tool(bin / "sleep", "exit 0\n");

    // Two processes from the target's own executable with different arguments; both must be ended.
    Running tray(executable, {executable.string(), "60"});
    Running dashboard(executable, {executable.string(), "61"});
    // A same-named executable inside another app and a differently named one in the same folder
    // must both keep running.
    Running neighbour(apps / c.neighbour / "Contents" / "MacOS" / "Tarvix");
    Running helper(target / "Contents" / "MacOS" / "Tarvix-helper");
    // A shell that names the executable only as an argument.
    Running viewer("/bin/sh",
                   {"/bin/sh", "-c", "while :; do /bin/sleep 1; done", "sh", executable.string()});

    platform::SpawnOptions options;
    options.extra_env["PATH"] = bin.string() + ":/usr/bin:/bin";
    auto script = platform::spawn({"/bin/sh", (work / "install-update.sh").string(),
                                   target.string(), (work / "Tarvix.app").string(), work.string()},
                                  options);
    // The script must exit 0 within 20 s; here ditto and open succeed without doing anything.
    ASSERT_EQ(script.wait(std::chrono::seconds(20)), 0);

    EXPECT_EQ(tray.ended(std::chrono::seconds(5)), test::kTerminatedStatus);
    EXPECT_EQ(dashboard.ended(std::chrono::seconds(5)), test::kTerminatedStatus);
    // A zero wait checks, without blocking, that these processes are still running.
    EXPECT_EQ(neighbour.ended(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(helper.ended(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_EQ(viewer.ended(std::chrono::milliseconds(0)), std::nullopt);
  }
}

TEST(InstallScript, UsesTheSystemToolsByDefault) {
  // With no arguments, the script must call the tools by absolute system paths, exit 1 if the copy
  // fails, and remove the work folder with -- before the quoted path.
  std::string script = install_script();
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
  EXPECT_NE(script.find("/usr/bin/ditto \"$new_app\" \"$target\" || exit 1"), std::string::npos);
  EXPECT_NE(script.find("/usr/bin/open \"$target\""), std::string::npos);
  EXPECT_NE(script.find("/bin/rm -rf -- \"$work_dir\""), std::string::npos);
}

}  // namespace
}  // namespace tarvix::system
