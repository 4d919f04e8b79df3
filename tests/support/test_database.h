// A fresh database file in its own temporary folder, selected through TARVIX_DB_PATH for the life
// of the test (the data folder of the process is not touched).
#pragma once

#include <filesystem>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace tarvix::test {

class TestDatabase {
 public:
  // Creates the schema unless told not to (migration tests build an older layout themselves).
  explicit TestDatabase(bool create_schema = true);
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path file() const { return dir_.path() / "monitor_bug.db"; }
  EnvGuard& env() { return env_; }

 private:
  TempDir dir_;
  EnvGuard env_;
};

}  // namespace tarvix::test
