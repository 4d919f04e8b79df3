// The main() of every test program: each test process gets a data folder of its own, so tests that
// ctest runs side by side never share logs, locks or databases through the data folder. A process
// started by a test inherits its parent's folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string folder = (std::filesystem::temp_directory_path() / "tarvix-data-XXXXXX").string();
  bool own_folder = std::getenv("TARVIX_DATA_DIR") == nullptr && ::mkdtemp(folder.data()) != nullptr;
  if (own_folder) ::setenv("TARVIX_DATA_DIR", folder.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  if (own_folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  return status;
}
