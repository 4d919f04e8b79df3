// A real child process on every system: the test program starts itself again with arguments that
// need quoting on Windows and text beyond ASCII, and the child reports what it received.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/path_text.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/own_arguments.h"
#include "support/temp_dir.h"

namespace tarvix::platform {
namespace {

// A status distinct from test success (0), so it shows the child case itself ran.
constexpr int kChildStatus = 7;

// Reads the whole file as raw bytes.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The child's side of the round trip below.
TEST(SpawnRoundTripChild, Run) {
  // Skips unless the parent set the report path, so in a normal test run this case does nothing.
  auto report = get_env("TARVIX_TEST_SPAWN_REPORT");
  if (!report) GTEST_SKIP() << "run by Spawn.ArgumentsEnvironmentOutputAndStatusRoundTrip";
  // Records the child's own arguments and the extra variable as JSON at the path the parent chose.
  const nlohmann::json document = {{"arguments", test::own_arguments()},
                                   {"variable", get_env_or("TARVIX_TEST_SPAWN_VALUE", "")}};
  std::ofstream(common::path_from_utf8(*report), std::ios::binary) << document.dump();
  std::fputs("saída do filho\n", stdout);
  std::fflush(stdout);
  std::exit(kChildStatus);
}

// The arguments include spaces, embedded quotes, trailing backslashes, an empty string, a tab and
// accented text.
TEST(Spawn, ArgumentsEnvironmentOutputAndStatusRoundTrip) {
  test::TempDir dir;
  const std::vector<std::string> tricky = {"com espaço",
                                           R"(aspas "dentro")",
                                           R"(C:\pasta com espaço\)",
                                           R"(C:\sem\espaco\)",
                                           R"(a\\"b)",
                                           "João Ávila",
                                           "",
                                           "tab\tdentro"};
  // The filter makes the child run only SpawnRoundTripChild.Run. The tricky arguments follow it.
  std::vector<std::string> argv = {common::path_to_utf8(current_executable()),
                                   "--gtest_filter=SpawnRoundTripChild.Run"};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  // File names with accents test non-ASCII paths.
  const auto report = dir.path() / "relatório.json";
  SpawnOptions options;
  options.stdout_file = dir.path() / "saída.txt";
  // The variable value holds shell and cmd special characters, which must arrive unchanged.
  options.extra_env = {{"TARVIX_TEST_SPAWN_REPORT", common::path_to_utf8(report)},
                       {"TARVIX_TEST_SPAWN_VALUE", "Ávila & \"cia\" %PATH%"}};

  ChildProcess child = spawn(argv, options);
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), kChildStatus);

  // Parsing without exceptions yields a discarded value on bad input, so the assertion fails and
  // prints the raw report instead of throwing.
  const auto document = nlohmann::json::parse(read_text(report), nullptr, false);
  ASSERT_TRUE(document.is_object()) << read_text(report);
  const auto received = document["arguments"].get<std::vector<std::string>>();
  // Only the last tricky.size() arguments are compared, because own_arguments may also return the
  // leading executable and filter.
  ASSERT_GE(received.size(), tricky.size());
  EXPECT_EQ(std::vector<std::string>(received.end() - static_cast<std::ptrdiff_t>(tricky.size()),
                                     received.end()),
            tricky);
  EXPECT_EQ(document["variable"], "Ávila & \"cia\" %PATH%");
  EXPECT_NE(read_text(*options.stdout_file).find("saída do filho"), std::string::npos);
}

}  // namespace
}  // namespace tarvix::platform
