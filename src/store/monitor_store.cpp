#include "store/monitor_store.h"

#include "store/setting_keys.h"
#include "store/settings.h"

namespace tarvix::store {
namespace {

// reload parses a checkpoint key as this prefix followed by the chat id, for example
// "last_message_scan_at:-100".
constexpr std::string_view kCheckpointPrefix = "last_message_scan_at:";

// Runs `body` in one BEGIN IMMEDIATE transaction of `db`, rolling back on error.
template <class Body>
void in_transaction(Connection& db, Body&& body) {
  // IMMEDIATE takes the write lock at the start, so a busy database waits on the busy timeout
  // before anything is changed.
  db.exec("BEGIN IMMEDIATE");
  try {
    body();
    db.exec("COMMIT");
  } catch (...) {
    try {
      db.exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// Leaves a prepared statement ready for its next use, even when its step threw.
struct ResetOnExit {
  Statement& statement;
  // Resetting in a destructor also covers a step that threw, so the statement's bindings and open
  // read do not carry over into its next use.
  ~ResetOnExit() { statement.reset(); }
};

void run_once(Statement& statement) {
  ResetOnExit reset{statement};
  statement.run();
}

}  // namespace

Connection& MonitorStore::connection() {
  if (!db_) {
    db_ = std::make_unique<Connection>(db_path());
    // Commits are grouped, so full durability costs one sync per loop turn, not per message.
    db_->exec("PRAGMA synchronous=FULL");
    // data_version changes when another connection commits, not when this connection writes.
    data_version_.emplace(db_->prepare("PRAGMA data_version"));
    // OR IGNORE skips a row that breaks a constraint, and save_occurrence then reports false.
    insert_occurrence_.emplace(db_->prepare(
        "INSERT OR IGNORE INTO occurrences (chat_id, message_id, chat_name, author, message, "
        "keyword, message_link, message_date, delay_seconds, search_text) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    select_delivery_.emplace(
        db_->prepare("SELECT delivery_status, COALESCE(delivery_details, '') FROM occurrences "
                     "WHERE chat_id = ? AND message_id = ?"));
    update_delivery_.emplace(db_->prepare(
        "UPDATE occurrences SET delivery_status = ?, delivery_details = ?, "
        "delivery_updated_at = CURRENT_TIMESTAMP WHERE chat_id = ? AND message_id = ?"));
    set_setting_.emplace(
        db_->prepare("INSERT INTO settings (key, value) VALUES (?, ?) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  }
  return *db_;
}

void MonitorStore::refresh() {
  connection();
  data_version_->reset();
  data_version_->step();
  const std::int64_t version = data_version_->int64(0);
  data_version_->reset();
  // When the version has not changed, the reload queries are skipped.
  if (version == seen_version_) return;
  reload();
  // The version is stored only after reload succeeds, so a reload that failed is tried again on
  // the next refresh.
  seen_version_ = version;
}

void MonitorStore::load_once() {
  if (seen_version_ < 0) refresh();
}

void MonitorStore::reload() {
  Connection& db = connection();
  // One transaction, so every cached value comes from the same snapshot.
  db.exec("BEGIN");
  try {
    selected_.clear();
    auto chats = db.prepare("SELECT chat_id FROM chats WHERE selected = 1");
    while (chats.step()) selected_.insert(chats.int64(0));
    auto keyword = db.prepare("SELECT value FROM settings WHERE key = 'keyword'");
    keyword_ = keyword.step() ? std::optional<std::string>(keyword.text(0)) : std::nullopt;
    alert_settings_.clear();
    auto alert = db.prepare("SELECT key, value FROM settings WHERE key IN (?, ?, ?)");
    // Only these three keys are cached; alert_setting returns the key's absent value for any other
    // key.
    alert.bind_all(std::string(keys::BOT_TOKEN.name), std::string(keys::BOT_CHAT_ID.name),
                   std::string(keys::TELEGRAM_USER_ID.name));
    while (alert.step()) alert_settings_[alert.text(0)] = alert.text(1);
    ignore_accents_ = get_setting(db, keys::KEYWORD_IGNORE_ACCENTS.name,
                                  keys::KEYWORD_IGNORE_ACCENTS.absent) == "1";
    checkpoints_.clear();
    auto checkpoints = db.prepare(
        "SELECT key, value FROM settings WHERE key >= 'last_message_scan_at:' "
        "AND key < 'last_message_scan_at;'");
    while (checkpoints.step()) {
      const std::string key = checkpoints.text(0);
      try {
        // stoll reads the chat id after the prefix: ":-100" gives -100, and a key without a number
        // throws and is skipped.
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
}

bool MonitorStore::selected(std::int64_t chat_id) {
  load_once();
  return selected_.contains(chat_id);
}

std::optional<std::string> MonitorStore::keyword_setting() {
  load_once();
  return keyword_;
}

std::string MonitorStore::alert_setting(const keys::Key& key) {
  load_once();
  auto it = alert_settings_.find(key.name);
  return it == alert_settings_.end() ? std::string(key.absent) : it->second;
}

bool MonitorStore::keyword_ignore_accents() {
  load_once();
  return ignore_accents_;
}

std::optional<std::string> MonitorStore::checkpoint(std::int64_t chat_id) {
  // A buffered value that has not been flushed wins over the copy, so callers see their own
  // checkpoints.
  if (auto it = buffered_.find(chat_id); it != buffered_.end()) return it->second;
  load_once();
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
  in_transaction(db, [&] {
    for (const auto& [chat_id, value] : buffered_) {
      set_setting_->bind_all(keys::last_message_scan_at(chat_id), value);
      run_once(*set_setting_);
    }
  });
  // The copy changes only after the commit, so when a flush fails the values stay buffered for the
  // next try.
  for (auto& [chat_id, value] : buffered_) checkpoints_[chat_id] = std::move(value);
  buffered_.clear();
}

bool MonitorStore::save_occurrence(const NewOccurrence& o) {
  Connection& db = connection();
  insert_occurrence_->bind_all(o.chat_id, o.message_id, o.chat_name, o.author, o.message, o.keyword,
                               o.message_link, o.message_date, o.delay_seconds,
                               searchable_text(o.message, o.author, o.keyword));
  run_once(*insert_occurrence_);
  // changes() counts the rows of this insert, which is 0 when OR IGNORE skipped it.
  return db.changes() > 0;
}

std::optional<std::pair<std::string, std::string>> MonitorStore::occurrence_delivery(
    std::int64_t chat_id, std::int64_t message_id) {
  connection();
  Statement& query = *select_delivery_;
  ResetOnExit reset{query};
  query.bind_all(chat_id, message_id);
  if (!query.step()) return std::nullopt;
  return std::make_pair(query.text(0), query.text(1));
}

void MonitorStore::update_delivery(std::int64_t chat_id, std::int64_t message_id,
                                   const std::string& status, const DeliveryDetails& details,
                                   const std::optional<std::string>& notification_error) {
  Connection& db = connection();
  const std::string json = delivery_details_json(details);
  in_transaction(db, [&] {
    update_delivery_->bind_all(status, json, chat_id, message_id);
    run_once(*update_delivery_);
    // The delivery update and the error setting are committed together or not at all.
    if (notification_error) {
      set_setting_->bind_all(std::string(keys::MONITOR_NOTIFICATION_ERROR.name),
                             *notification_error);
      run_once(*set_setting_);
    }
  });
}

}  // namespace tarvix::store
