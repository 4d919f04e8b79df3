#include "runtime/app_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "store/database.h"
#include "store/schema.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace tarvix::runtime {
namespace {

// The permission bits in octal, as chmod writes them; "missing" when there is no such file.
std::string mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "missing";
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return octal;
}

// A data folder left by an older version: readable by everyone, and so are the database, its
// write-ahead files and the logs. The start of any role tightens all of them, not only new ones.
TEST(AppPaths, StartMakesAnExistingLooseDataFolderOwnerOnly) {
  test::TempDir root;
  const auto dir = root.path() / "Tarvix";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  test::EnvGuard env;
  env.set("TARVIX_DB_PATH", (dir / "monitor_bug.db").string());
  store::init_db();  // an existing database, with its files as an older version left them
  store::Connection other_process(store::db_path());  // keeps the write-ahead files in place
  other_process.exec("PRAGMA user_version = 7");
  const char* secret_files[] = {
      "monitor_bug.db",   "monitor_bug.db-wal",   "monitor_bug.db-shm",      "tarvix.log",
      "tarvix_error.log", "tarvix_bot_error.log", "tarvix_startup_error.log"};
  for (const char* name : secret_files) {
    std::ofstream(dir / name, std::ios::app).flush();
    ::chmod((dir / name).c_str(), 0644);
  }

  ensure_data_dir_at(dir);
  store::init_db();

  EXPECT_EQ(mode_of(dir), "0700");
  for (const char* name : secret_files) EXPECT_EQ(mode_of(dir / name), "0600") << name;
}

}  // namespace
}  // namespace tarvix::runtime
