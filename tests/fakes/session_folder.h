// The session folder (TDLib's database_directory): the exclusive lock on td.binlog that keeps a
// second client out, and the small state file that carries the login from one process to the
// next, like TDLib's persisted auth_state.
#pragma once

#include <cstdint>
#include <set>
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
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

// What the state file holds. `auth` is "" (no login: start at WaitPhoneNumber), "wait_code",
// "wait_password" or "ready".
struct SessionState {
  bool file_exists = false;
  std::string auth;
  std::string phone;
  int64_t api_id = 0;
  std::string api_hash;
  int64_t expires_at = 0;  // unix seconds; only for the waiting states
  std::set<int64_t> known_chat_ids;
};

std::string binlog_path(const std::string& directory);
SessionState read_session_state(const std::string& directory);
// Written to a temporary file and renamed, so a reader never sees half a state.
void write_session_state(const std::string& directory, const SessionState& state);

}  // namespace fake_td
