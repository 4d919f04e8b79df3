// The main() of every test program: each test process gets a data folder of its own, so tests that
// ctest runs side by side never share logs, locks or databases through the data folder. A process
// started by a test inherits its parent's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "common/path_text.h"
#include "platform/environment.h"
#include "platform/temp_folder.h"

int main(int argc, char** argv) {
  using namespace tarvix;
  std::filesystem::path folder;
  bool own_folder = false;
  if (!platform::get_env("TARVIX_DATA_DIR")) {
    try {
      folder = platform::make_temp_folder("tarvix-data-");
      own_folder = true;
      platform::set_env("TARVIX_DATA_DIR", common::path_to_utf8(folder));
    } catch (const std::system_error&) {
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  if (own_folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  return status;
}
