// The session folder (TDLib's database_directory): where its td.binlog lies, and the small state
// file that carries the login from one process to the next, like TDLib's persisted auth_state.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace fake_td {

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
