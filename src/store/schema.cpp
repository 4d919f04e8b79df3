#include "store/schema.h"

#include <set>
#include <string>

#include "store/database.h"
#include "store/occurrence_counts.h"
#include "store/occurrences.h"

namespace tarvix::store {
namespace {

constexpr const char* kCreateTables = R"sql(
CREATE TABLE IF NOT EXISTS chats (
  chat_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'grupo',
  selected INTEGER NOT NULL DEFAULT 0 CHECK (selected IN (0, 1))
);
CREATE TABLE IF NOT EXISTS occurrences (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  chat_name TEXT NOT NULL,
  author TEXT NOT NULL,
  message TEXT NOT NULL,
  detected_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (chat_id, message_id)
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS native_notifications (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS system_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_type TEXT NOT NULL,
  message TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_occurrences_detected_at ON occurrences (detected_at DESC);
)sql";

struct AddedColumn {
  const char* name;
  const char* definition;
};

// In the order the columns were introduced; a fresh database gets them in the same order.
constexpr AddedColumn kChatColumns[] = {
    {"username", "username TEXT"},
};
constexpr AddedColumn kOccurrenceColumns[] = {
    {"keyword", "keyword TEXT NOT NULL DEFAULT 'BUG'"},
    {"message_link", "message_link TEXT"},
    {"message_date", "message_date TEXT"},
    {"delay_seconds", "delay_seconds INTEGER"},
    {"delivery_status", "delivery_status TEXT NOT NULL DEFAULT 'pending'"},
    {"delivery_details", "delivery_details TEXT NOT NULL DEFAULT '{}'"},
    {"delivery_updated_at", "delivery_updated_at TEXT"},
    {"search_text", "search_text TEXT"},
};

std::set<std::string> column_names(Connection& db, const std::string& table) {
  std::set<std::string> names;
  auto info = db.prepare("SELECT name FROM pragma_table_info(?)");
  info.bind(1, table);
  while (info.step()) names.insert(info.text(0));
  return names;
}

template <std::size_t N>
void add_missing_columns(Connection& db, const std::string& table,
                         const AddedColumn (&columns)[N]) {
  auto existing = column_names(db, table);
  for (const auto& column : columns) {
    if (existing.contains(column.name)) continue;
    // Table and column names are fixed text of this file, never input.
    db.exec("ALTER TABLE " + table + " ADD COLUMN " + column.definition);
  }
}

}  // namespace

void init_db() {
  // Each step commits on its own, so an interrupted run is completed by the next one.
  write_transaction([](Connection& db) { db.exec(kCreateTables); });
  write_transaction([](Connection& db) { add_missing_columns(db, "chats", kChatColumns); });
  write_transaction(
      [](Connection& db) { add_missing_columns(db, "occurrences", kOccurrenceColumns); });
  // The main page counts occurrences by keyword over the whole history; this index lets it do so
  // without reading every row. It needs the keyword column, so it follows the migration.
  write_transaction([](Connection& db) {
    db.exec("CREATE INDEX IF NOT EXISTS idx_occurrences_keyword ON occurrences (keyword)");
  });
  write_transaction([](Connection& db) { fill_missing_search_text(db); });
  // The panel's statistics of the last days (alerts per group, average delay) read only this
  // index: a week of alerts can be most of the history, and reading those rows themselves
  // (message texts and all) cost a page load hundreds of milliseconds.
  write_transaction([](Connection& db) {
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_occurrences_recent ON occurrences "
        "(detected_at, chat_id, chat_name, delivery_status, delay_seconds)");
  });
  write_transaction([](Connection& db) { create_occurrence_counts(db); });
  // The live feed asks for the alerts posted in the last minutes, whatever the form of the stored
  // time; this index answers that without reading the day's alerts.
  write_transaction([](Connection& db) {
    db.exec(
        "CREATE INDEX IF NOT EXISTS idx_occurrences_posted ON occurrences "
        "(julianday(COALESCE(message_date, detected_at)))");
  });
  // After the search texts are filled, so that the narrow copy starts complete.
  write_transaction([](Connection& db) { create_search_tables(db); });
  Connection db(db_path());
  db.exec("PRAGMA optimize");
  make_database_owner_only();
}

}  // namespace tarvix::store
