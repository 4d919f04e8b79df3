// The exclusive lock on a session folder's td.binlog that keeps a second client out, in this
// process or another, as TDLib's own lock does.
#pragma once

#include <cstdint>
#include <string>

namespace fake_td {

enum class LockResult { locked, busy_in_this_process, busy_elsewhere, cannot_open };

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  LockResult try_lock(const std::string& binlog_path);
  void unlock();
  bool held() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  std::string path_;
};

// The system's part. Opens `path` (creating it) and locks it exclusively without waiting; a lock
// belongs to the open file, so a second open in the same process is refused too.
enum class FileLockOutcome { locked, busy, cannot_open };
FileLockOutcome lock_file(const std::string& path, std::intptr_t& handle);
// Closing the only handle releases the lock.
void unlock_file(std::intptr_t handle);

}  // namespace fake_td
