/*
 * Checks the release metadata reader, the version and feed constants, the build-time writer driven
 * by environment variables, and the data-folder and role-command helpers. Each release case is
 * written over one temporary file, so each read sees only that case's content. Every rejected case
 * must throw ReleaseError with the same fixed message, whichever rule it broke. The writer test
 * sets and clears its variables through an EnvGuard scoped to the test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "runtime/app_paths.h"
#include "runtime/release_config.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace tarvix::runtime {
namespace {

TEST(ReleaseConfig, ReleaseFileValidation) {
  test::TempDir dir;
  auto file = dir.path() / "release.json";
  struct Case {
    const char* content;
    bool valid;
  };
  // The table requires exactly three dotted numeric parts with no prefix or suffix, a channel of
  // stable or test, and a JSON object. Extra keys are tolerated.
  const Case cases[] = {
      {R"({"version": "2.6.0", "channel": "stable", "extra": 1})", true},
      {R"({"version": "10.20.300", "channel": "test"})", true},
      {R"({"version": "2.6", "channel": "stable"})", false},
      {R"({"version": "2.6.0-beta", "channel": "stable"})", false},
      {R"({"version": "v2.6.0", "channel": "stable"})", false},
      {R"({"version": "2.6.0", "channel": "beta"})", false},
      {R"({"version": "2.6.0"})", false},
      {R"({"version": 2, "channel": "stable"})", false},
      {R"(["2.6.0", "stable"])", false},
      {"não é json", false},
  };
  for (const auto& c : cases) {
    // std::ios::trunc drops the previous case's content, so a shorter document is not followed by
    // the tail of a longer one.
    std::ofstream(file, std::ios::trunc) << c.content;
    if (c.valid) {
      EXPECT_NO_THROW(read_release_file(file)) << c.content;
    } else {
      // A try/catch is used instead of EXPECT_THROW so the message is checked as well as the type.
      // An exception of any other type escapes and fails the test.
      try {
        read_release_file(file);
        ADD_FAILURE() << "accepted " << c.content;
      } catch (const ReleaseError& e) {
        EXPECT_STREQ(e.what(), "Invalid installed release metadata");
      }
    }
  }
  // A missing file must throw the same error type; its message is not checked here.
  EXPECT_THROW(read_release_file(dir.path() / "missing.json"), ReleaseError);
}

TEST(ReleaseConfig, DevelopmentBuildIsDefaultVersionOnStable) {
  EXPECT_EQ(APP_VERSION(), "2.6.0");
  EXPECT_EQ(UPDATE_CHANNEL(), "stable");
  // The default URL must be the stable entry of the feed map, and the map must hold exactly two
  // feeds.
  EXPECT_EQ(UPDATE_URL(), FEEDS().at("stable"));
  EXPECT_EQ(FEEDS().size(), 2u);
}

TEST(ReleaseConfig, BuildTimeWriter) {
  test::TempDir dir;
  test::EnvGuard env;
  // Both variables are unset first, so the writer falls back to the defaults 2.6.0 and stable.
  env.unset("TARVIX_BUILD_VERSION");
  env.unset("TARVIX_BUILD_CHANNEL");
  EXPECT_EQ(build_version(), "2.6.0");
  auto file = write_build_config(dir.path());
  EXPECT_EQ(file, dir.path() / "build" / "release.json");
  // ordered_json keeps the file's key order, so this comparison also requires version to come
  // before channel.
  EXPECT_EQ(nlohmann::ordered_json::parse(std::ifstream(file)).dump(),
            R"({"version":"2.6.0","channel":"stable"})");

  env.set("TARVIX_BUILD_VERSION", "2.6.0.1");
  // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees a
  // ReleaseError. Here a version with four numeric parts must be rejected.
  EXPECT_THROW(
      {
        try {
          build_version();
        } catch (const ReleaseError& e) {
          EXPECT_STREQ(e.what(), "Invalid build version");
          throw;
        }
      },
      ReleaseError);
  env.set("TARVIX_BUILD_VERSION", "3.0.1");
  env.set("TARVIX_BUILD_CHANNEL", "nightly");
  // An unknown channel makes the writer throw even though the version is valid.
  EXPECT_THROW(write_build_config(dir.path()), ReleaseError);
  env.set("TARVIX_BUILD_CHANNEL", "test");
  // Writing again to the same folder replaces the earlier file at the same path.
  write_build_config(dir.path());
  std::ifstream again(file);
  EXPECT_EQ(nlohmann::ordered_json::parse(again).dump(), R"({"version":"3.0.1","channel":"test"})");
}

TEST(AppPaths, DataFolderPrecedence) {
  using platform::Os;
  struct Case {
    DataDirInputs in;
    std::string expected;
  };
  // An override wins on any OS and with either flag value. Without one, Windows uses the local
  // application folder plus Tarvix, or the home folder plus Tarvix if that is absent. With the
  // flag true, macOS and other systems use Library/Application Support/Tarvix under home.
  const Case cases[] = {
      {{Os::macos, true, "/override", std::nullopt, "/Users/ana"}, "/override"},
      {{Os::other, false, "/override", std::nullopt, "/home/ana"}, "/override"},
      {{Os::windows, true, std::nullopt, "C:/Users/ana/AppData/Local", "C:/Users/ana"},
       "C:/Users/ana/AppData/Local/Tarvix"},
      {{Os::windows, true, std::nullopt, std::nullopt, "C:/Users/ana"}, "C:/Users/ana/Tarvix"},
      {{Os::macos, true, std::nullopt, std::nullopt, "/Users/ana"},
       "/Users/ana/Library/Application Support/Tarvix"},
      {{Os::other, true, std::nullopt, std::nullopt, "/home/ana"},
       "/home/ana/Library/Application Support/Tarvix"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_data_dir(c.in).generic_string(), c.expected);
  // With the flag false, no override and Os::other, the folder must end in var, unlike the
  // flag-true case above.
  auto dev = resolve_data_dir({Os::other, false, std::nullopt, std::nullopt, "/home/ana"});
  EXPECT_EQ(dev.filename(), "var");
}

TEST(AppPaths, RoleCommandIsTheExecutableAndTheSwitch) {
  auto command = app_command("monitor");
  ASSERT_EQ(command.size(), 2u);
  // The second word is the role with two leading dashes, so "monitor" gives "--monitor".
  EXPECT_EQ(command[1], "--monitor");
  // "tarvix", or "tarvix.exe" where executables carry that suffix.
  EXPECT_EQ(std::filesystem::path(command[0]).filename(),
            std::filesystem::path(TARVIX_TEST_BINARY).filename());
}

}  // namespace
}  // namespace tarvix::runtime
