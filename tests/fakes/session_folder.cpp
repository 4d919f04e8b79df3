/*
 * Locates a session folder's td.binlog, and reads and writes the JSON state file kept beside it.
 * read_session_state starts from a default SessionState and fills it only when the file opens, so
 * file_exists tells a fresh folder from a saved one. write_session_state writes every field and
 * replaces the file through a temporary sibling.
 */
#include "session_folder.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fake_td {
namespace {

using json = nlohmann::json;

const char kStateFileName[] = "fake_td_state.json";

}  // namespace

std::string binlog_path(const std::string& directory) {
  // An empty directory means the current one, and trailing slashes are trimmed: "" gives
  // "./td.binlog", and "data//" gives "data/td.binlog".
  std::string path = directory.empty() ? std::string(".") : directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/td.binlog";
}

SessionState read_session_state(const std::string& directory) {
  SessionState state;
  std::ifstream file(std::filesystem::u8path(directory) / kStateFileName);
  // A missing or unreadable file leaves every field at its default, with file_exists false.
  if (!file) return state;
  state.file_exists = true;
  try {
    std::stringstream text;
    text << file.rdbuf();
    const json document = json::parse(text.str());
    state.auth = document.value("auth", std::string());
    state.phone = document.value("phone", std::string());
    state.api_id = document.value("api_id", int64_t{0});
    state.api_hash = document.value("api_hash", std::string());
    state.expires_at = document.value("expires_at", int64_t{0});
    // An entry that is not an integer throws here and is handled by the catch below.
    for (const json& id : document.value("known_chat_ids", json::array())) {
      state.known_chat_ids.insert(id.get<int64_t>());
    }
  } catch (const std::exception&) {
    state.auth.clear();  // a damaged state counts as no login, as TDLib ignores a bad auth_state
  }
  return state;
}

void write_session_state(const std::string& directory, const SessionState& state) {
  const json document = {{"auth", state.auth},
                         {"phone", state.phone},
                         {"api_id", state.api_id},
                         {"api_hash", state.api_hash},
                         {"expires_at", state.expires_at},
                         {"known_chat_ids", state.known_chat_ids}};
  const std::filesystem::path target = std::filesystem::u8path(directory) / kStateFileName;
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    // The stream lives in its own scope, so it is flushed and closed before the rename moves the
    // file.
    std::ofstream file(temporary, std::ios::trunc);
    file << document.dump() << '\n';
  }
  std::error_code ignored;
  // A failed rename is reported through the error_code instead of being thrown.
  std::filesystem::rename(temporary, target, ignored);
}

}  // namespace fake_td
