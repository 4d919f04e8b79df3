#include "common/path_text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tarvix::common {
namespace {

// A folder named with accents is created, found and listed under the same UTF-8 name; on
// Windows a plain std::string would have been read in the local code page instead.
TEST(PathText, Utf8NamesSurviveTheFileSystem) {
  test::TempDir dir;
  const std::string name = "João Ávila ção €";
  const std::filesystem::path folder = dir.path() / path_from_utf8(name);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / path_from_utf8("alerta.txt")) << "ok";
  ASSERT_TRUE(std::filesystem::exists(folder / "alerta.txt"));

  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    listed.push_back(path_to_utf8(entry.path().filename()));
  }
  EXPECT_EQ(listed, std::vector<std::string>{name});
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
}

}  // namespace
}  // namespace tarvix::common
