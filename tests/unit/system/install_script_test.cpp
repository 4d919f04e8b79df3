#include "system/install_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace tarvix::system {
namespace {

namespace fs = std::filesystem;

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

void write_tool(const fs::path& file, const std::string& body) {
  write_text(file, "#!/bin/sh\n" + body);
  fs::permissions(file, fs::perms::owner_all);
}

// The install script really runs under /bin/sh, against folders whose names hold blanks and
// single quotes, with pkill, ditto, open and sleep replaced by recording stand-ins on PATH.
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
    for (const auto& path : survivors()) write_text(path, "keep");

    bin_ = temp_.path() / "bin";
    std::string record = "printf '%s|' \"$(basename \"$0\")\" \"$@\" >> \"$TOOL_LOG\"; printf '\\n' >> \"$TOOL_LOG\"\n";
    write_tool(bin_ / "pkill", record);
    write_tool(bin_ / "open", record);
    write_tool(bin_ / "sleep", "exit 0\n");
    write_tool(bin_ / "ditto", record + "[ -n \"$DITTO_FAILS\" ] && exit 1\nmkdir -p \"$2\" && cp -R \"$1/.\" \"$2/\"\n");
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
  std::string expected = "pkill|-TERM|-f|" + target_.string() + "/Contents/MacOS/Tarvix|\n" +
                         "ditto|" + new_app_.string() + "|" + target_.string() + "|\n" +
                         "open|" + target_.string() + "|\n";
  EXPECT_EQ(tool_log(), expected);
}

TEST_F(InstallScriptTest, AFailedCopyEndsWithStatusOneAndOpensNothing) {
  EXPECT_EQ(run_script({{"DITTO_FAILS", "1"}}), 1);
  EXPECT_TRUE(fs::exists(work_ / "Tarvix-update.dmg"));
  EXPECT_EQ(read_text(target_ / "Contents" / "MacOS" / "Tarvix"), "old");
  EXPECT_EQ(tool_log().find("open|"), std::string::npos);
  for (const auto& path : survivors()) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(InstallScript, UsesTheSystemToolsByDefault) {
  std::string script = install_script();
  EXPECT_TRUE(script.starts_with("#!/bin/sh\n"));
  EXPECT_NE(script.find("/usr/bin/ditto \"$new_app\" \"$target\" || exit 1"), std::string::npos);
  EXPECT_NE(script.find("/usr/bin/open \"$target\""), std::string::npos);
  EXPECT_NE(script.find("/bin/rm -rf \"$work_dir\""), std::string::npos);
}

}  // namespace
}  // namespace tarvix::system
