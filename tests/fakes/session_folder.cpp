#include "session_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fake_td {
namespace {

using json = nlohmann::json;

const char kStateFileName[] = "fake_td_state.json";

// flock refuses a second lock even within one process (locks belong to the open file), so this
// set only tells the two TDLib error texts apart. Callers hold the engine's lock.
std::set<std::string>& paths_locked_here() {
  static auto* paths = new std::set<std::string>;
  return *paths;
}

}  // namespace

FolderLock::~FolderLock() { unlock(); }

LockResult FolderLock::try_lock(const std::string& binlog) {
  if (fd_ >= 0) return LockResult::locked;
  const int fd = ::open(binlog.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return LockResult::cannot_open;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return paths_locked_here().count(binlog) ? LockResult::busy_in_this_process
                                             : LockResult::busy_elsewhere;
  }
  fd_ = fd;
  path_ = binlog;
  paths_locked_here().insert(binlog);
  return LockResult::locked;
}

void FolderLock::unlock() {
  if (fd_ < 0) return;
  paths_locked_here().erase(path_);
  ::close(fd_);  // closing the only descriptor releases the flock
  fd_ = -1;
}

std::string binlog_path(const std::string& directory) {
  std::string path = directory.empty() ? std::string(".") : directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/td.binlog";
}

SessionState read_session_state(const std::string& directory) {
  SessionState state;
  std::ifstream file(std::filesystem::path(directory) / kStateFileName);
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
  const std::filesystem::path target = std::filesystem::path(directory) / kStateFileName;
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << document.dump() << '\n';
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, target, ignored);
}

}  // namespace fake_td
