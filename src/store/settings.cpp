/*
 * Reads and writes the settings table through three layers of overloads. The connection pair runs
 * the SQL, the key-text pair wraps each call in its own read or write transaction, and the
 * catalogued-key pair passes the key's name and absent-default to the key-text pair.
 */
#include "store/settings.h"

namespace tarvix::store {

std::string keys::last_message_scan_at(std::int64_t chat_id) {
  return "last_message_scan_at:" + std::to_string(chat_id);
}

std::string get_setting(Connection& db, const std::string& key, const std::string& fallback) {
  auto query = db.prepare("SELECT value FROM settings WHERE key = ?");
  query.bind(1, key);
  // A row whose value is empty text returns empty text, not the fallback; only a missing row
  // yields the fallback.
  return query.step() ? query.text(0) : fallback;
}

void set_setting(Connection& db, const std::string& key, const std::string& value) {
  db.execute(
      "INSERT INTO settings (key, value) VALUES (?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

std::string get_setting(const std::string& key, const std::string& fallback) {
  return read_transaction([&](Connection& db) { return get_setting(db, key, fallback); });
}

void set_setting(const std::string& key, const std::string& value) {
  write_transaction([&](Connection& db) { set_setting(db, key, value); });
}

std::string get_setting(const keys::Key& key) { return get_setting(key.name, key.absent); }

void set_setting(const keys::Key& key, const std::string& value) {
  set_setting(std::string(key.name), value);
}

}  // namespace tarvix::store
