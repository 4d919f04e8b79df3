#include "folder_lock.h"

#include <set>

namespace fake_td {
namespace {

// Only tells the two TDLib error texts apart; the file lock itself refuses either way. Callers
// hold the engine's lock.
std::set<std::string>& paths_locked_here() {
  static auto* paths = new std::set<std::string>;
  return *paths;
}

}  // namespace

FolderLock::~FolderLock() { unlock(); }

LockResult FolderLock::try_lock(const std::string& binlog) {
  if (held()) return LockResult::locked;
  std::intptr_t handle = kNoHandle;
  switch (lock_file(binlog, handle)) {
    case FileLockOutcome::cannot_open:
      return LockResult::cannot_open;
    case FileLockOutcome::busy:
      return paths_locked_here().count(binlog) ? LockResult::busy_in_this_process
                                               : LockResult::busy_elsewhere;
    case FileLockOutcome::locked:
      break;
  }
  handle_ = handle;
  path_ = binlog;
  paths_locked_here().insert(binlog);
  return LockResult::locked;
}

void FolderLock::unlock() {
  if (!held()) return;
  paths_locked_here().erase(path_);
  unlock_file(handle_);
  handle_ = kNoHandle;
}

}  // namespace fake_td
