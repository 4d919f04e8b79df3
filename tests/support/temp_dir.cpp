/*
 * Creates a prefixed temporary folder on construction; destruction deletes it recursively,
 * ignoring failures.
 */
#include "support/temp_dir.h"

#include "platform/temp_folder.h"

namespace tarvix::test {

TempDir::TempDir() : path_(platform::make_temp_folder("tarvix-test-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tarvix::test
