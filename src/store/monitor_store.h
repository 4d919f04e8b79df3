// The monitor's own view of the database: one long-lived connection on the monitor's event loop.
// What every message needs (the selected chats, the keyword setting, the checkpoints, the bot's
// settings) is cached and read again only when `PRAGMA data_version` shows that another
// connection committed. refresh() makes that check; the caller runs it before the first message
// or delivery of each turn of its event loop, so a change made in the dashboard applies from the
// next turn on.
// Checkpoint moves are buffered and written together by flush(), one transaction for all the
// messages of a loop turn.
//
// The hit path uses the same connection with statements prepared once: a new occurrence is
// committed on its own at once, before its delivery starts, so a crash during the delivery
// still finds the row.
//
// Every checkpoint write of the monitor goes through here, so the cache and the buffer always
// hold the newest value. Used on one thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "store/database.h"
#include "store/occurrences.h"
#include "store/setting_keys.h"

namespace tarvix::store {

class MonitorStore {
 public:
  MonitorStore() = default;
  MonitorStore(const MonitorStore&) = delete;
  MonitorStore& operator=(const MonitorStore&) = delete;

  // Reads the cached values again when another connection has committed since the last check.
  void refresh();

  // Changes whenever refresh() found another connection's commit and read the values again.
  std::int64_t data_version() const { return seen_version_; }

  // The getters below answer from the cache as of the last refresh (the first use reads it).
  bool selected(std::int64_t chat_id);
  // The `keyword` setting; nothing when the key is absent.
  std::optional<std::string> keyword_setting();
  // One of the settings every alert reads (the bot's token and chat, the account's id); the key's
  // default when absent.
  std::string alert_setting(const keys::Key& key);
  // Whether keywords match with accents ignored (the `keyword_ignore_accents` flag).
  bool keyword_ignore_accents();
  // The chat's checkpoint text, buffered moves included; nothing when there is none.
  std::optional<std::string> checkpoint(std::int64_t chat_id);
  // Buffers the chat's new checkpoint text until flush().
  void set_checkpoint(std::int64_t chat_id, const std::string& value);
  bool has_buffered() const { return !buffered_.empty(); }
  // Writes the buffered checkpoints in one transaction.
  void flush();

  // Inserts the occurrence and commits it; nothing happens when the (chat, message) row exists.
  // True when a row was inserted.
  bool save_occurrence(const NewOccurrence& occurrence);
  // delivery_status and delivery_details (empty when null) of that occurrence.
  std::optional<std::pair<std::string, std::string>> occurrence_delivery(std::int64_t chat_id,
                                                                         std::int64_t message_id);
  // Records the occurrence's delivery; `notification_error`, when given, becomes the
  // monitor's notification error setting in the same transaction.
  void update_delivery(std::int64_t chat_id, std::int64_t message_id, const std::string& status,
                       const DeliveryDetails& details,
                       const std::optional<std::string>& notification_error = std::nullopt);

 private:
  Connection& connection();
  void load_once();
  void reload();

  std::unique_ptr<Connection> db_;
  std::optional<Statement> data_version_;
  std::optional<Statement> insert_occurrence_;
  std::optional<Statement> select_delivery_;
  std::optional<Statement> update_delivery_;
  std::optional<Statement> set_setting_;
  std::int64_t seen_version_ = -1;
  std::set<std::int64_t> selected_;
  std::optional<std::string> keyword_;
  std::map<std::string, std::string, std::less<>> alert_settings_;
  bool ignore_accents_ = false;
  std::map<std::int64_t, std::string> checkpoints_;
  std::map<std::int64_t, std::string> buffered_;
};

}  // namespace tarvix::store
