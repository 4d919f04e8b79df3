#include "store/monitor_store.h"

#include "store/settings.h"

namespace tarvix::store {
namespace {

constexpr std::string_view kCheckpointPrefix = "last_message_scan_at:";

}  // namespace

Connection& MonitorStore::connection() {
  if (!db_) {
    db_ = std::make_unique<Connection>(db_path());
    // Commits are grouped, so full durability costs one sync per loop turn, not per message.
    db_->exec("PRAGMA synchronous=FULL");
    data_version_.emplace(db_->prepare("PRAGMA data_version"));
  }
  return *db_;
}

void MonitorStore::refresh() {
  Connection& db = connection();
  data_version_->reset();
  data_version_->step();
  const std::int64_t version = data_version_->int64(0);
  data_version_->reset();
  if (version == seen_version_) return;
  db.exec("BEGIN");
  try {
    selected_.clear();
    auto chats = db.prepare("SELECT chat_id FROM chats WHERE selected = 1");
    while (chats.step()) selected_.insert(chats.int64(0));
    auto keyword = db.prepare("SELECT value FROM settings WHERE key = 'keyword'");
    keyword_ = keyword.step() ? std::optional<std::string>(keyword.text(0)) : std::nullopt;
    checkpoints_.clear();
    auto checkpoints = db.prepare(
        "SELECT key, value FROM settings WHERE key >= 'last_message_scan_at:' "
        "AND key < 'last_message_scan_at;'");
    while (checkpoints.step()) {
      const std::string key = checkpoints.text(0);
      try {
        checkpoints_[std::stoll(key.substr(kCheckpointPrefix.size()))] = checkpoints.text(1);
      } catch (const std::exception&) {
        // A key that names no chat is no checkpoint.
      }
    }
    db.exec("COMMIT");
  } catch (...) {
    db.exec("ROLLBACK");
    throw;
  }
  seen_version_ = version;
}

bool MonitorStore::selected(std::int64_t chat_id) {
  refresh();
  return selected_.contains(chat_id);
}

std::optional<std::string> MonitorStore::keyword_setting() {
  refresh();
  return keyword_;
}

std::optional<std::string> MonitorStore::checkpoint(std::int64_t chat_id) {
  if (auto it = buffered_.find(chat_id); it != buffered_.end()) return it->second;
  refresh();
  auto it = checkpoints_.find(chat_id);
  if (it == checkpoints_.end()) return std::nullopt;
  return it->second;
}

void MonitorStore::set_checkpoint(std::int64_t chat_id, const std::string& value) {
  buffered_[chat_id] = value;
}

void MonitorStore::flush() {
  if (buffered_.empty()) return;
  Connection& db = connection();
  db.exec("BEGIN IMMEDIATE");
  try {
    for (const auto& [chat_id, value] : buffered_) {
      set_setting(db, keys::last_message_scan_at(chat_id), value);
    }
    db.exec("COMMIT");
  } catch (...) {
    try {
      db.exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
  for (auto& [chat_id, value] : buffered_) checkpoints_[chat_id] = std::move(value);
  buffered_.clear();
}

}  // namespace tarvix::store
