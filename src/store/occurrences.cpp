/*
 * Writes and reads occurrences and keeps the search structures beside them. Each saved occurrence
 * carries a folded search_text. Triggers copy that text into the narrow occurrence_search table,
 * and triggers on that table feed the fts5 trigram index, so any writer that sets search_text
 * keeps search current. The two SQL functions registered here let rows without search_text be
 * folded or searched within SQL. The read and write functions each open their own transaction,
 * while the schema helpers run in the caller's write transaction.
 */
#include "store/occurrences.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/search_fold.h"
#include "store/database.h"
#include "store/occurrence_counts.h"

namespace tarvix::store {
namespace {

// A null argument gives null rather than empty text. The byte count is read after
// sqlite3_value_text, so it measures the UTF-8 form. SQLITE_TRANSIENT makes SQLite copy the result
// before the local string is destroyed.
void search_fold_function(sqlite3_context* context, int, sqlite3_value** values) {
  const unsigned char* text = sqlite3_value_text(values[0]);
  if (!text) {
    sqlite3_result_null(context);
    return;
  }
  const std::string folded = common::fold_for_search(
      std::string_view(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_value_bytes(values[0]))));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void search_contains_function(sqlite3_context* context, int, sqlite3_value** values) {
  const unsigned char* text = sqlite3_value_text(values[0]);
  const unsigned char* part = sqlite3_value_text(values[1]);
  if (!text || !part) {
    sqlite3_result_null(context);
    return;
  }
  const std::string_view haystack(reinterpret_cast<const char*>(text),
                                  static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
  const std::string_view needle(reinterpret_cast<const char*>(part),
                                static_cast<std::size_t>(sqlite3_value_bytes(values[1])));
  // A plain byte search, with no folding here: search_contains('abc', 'b') is 1, and an empty part
  // always gives 1.
  sqlite3_result_int(context, haystack.find(needle) != std::string_view::npos ? 1 : 0);
}

// The final INSERT copies every row that already has search_text, so the narrow table starts
// complete. The update trigger re-adds the copy only when the new text is not null, so nulling
// search_text removes the copy. The insert trigger on occurrences is created together with the
// index below.
constexpr const char* kCreateSearchTable = R"sql(
CREATE TABLE occurrence_search (
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL
);
CREATE TRIGGER occurrence_search_update AFTER UPDATE OF id, search_text ON occurrences BEGIN
  DELETE FROM occurrence_search WHERE id = old.id;
  INSERT INTO occurrence_search (id, text)
    SELECT new.id, new.search_text WHERE new.search_text IS NOT NULL;
END;
CREATE TRIGGER occurrence_search_delete AFTER DELETE ON occurrences BEGIN
  DELETE FROM occurrence_search WHERE id = old.id;
END;
CREATE INDEX IF NOT EXISTS idx_occurrences_unfolded ON occurrences (id)
  WHERE search_text IS NULL;
INSERT INTO occurrence_search (id, text)
  SELECT id, search_text FROM occurrences WHERE search_text IS NOT NULL;
)sql";

// Every run of three characters of the narrow texts, so that a search for a longer part finds its
// rows without reading every text. The texts are folded already, hence case-sensitive. The index
// must see every change of the narrow table: a stale entry cannot be removed later. A REPLACE
// would delete without the delete trigger, so the copy of a new occurrence deletes explicitly.
constexpr const char* kCreateSearchIndex = R"sql(
CREATE VIRTUAL TABLE occurrence_search_index USING fts5(
  text, content = 'occurrence_search', content_rowid = 'id',
  tokenize = 'trigram case_sensitive 1');
CREATE TRIGGER occurrence_search_index_insert AFTER INSERT ON occurrence_search BEGIN
  INSERT INTO occurrence_search_index (rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER occurrence_search_index_delete AFTER DELETE ON occurrence_search BEGIN
  INSERT INTO occurrence_search_index (occurrence_search_index, rowid, text)
    VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER occurrence_search_index_update AFTER UPDATE ON occurrence_search BEGIN
  INSERT INTO occurrence_search_index (occurrence_search_index, rowid, text)
    VALUES ('delete', old.id, old.text);
  INSERT INTO occurrence_search_index (rowid, text) VALUES (new.id, new.text);
END;
DROP TRIGGER IF EXISTS occurrence_search_insert;
CREATE TRIGGER occurrence_search_insert AFTER INSERT ON occurrences
WHEN new.search_text IS NOT NULL BEGIN
  DELETE FROM occurrence_search WHERE id = new.id;
  INSERT INTO occurrence_search (id, text) VALUES (new.id, new.search_text);
END;
INSERT INTO occurrence_search_index (occurrence_search_index) VALUES ('rebuild');
)sql";

// True only for a schema entry of type 'table' with exactly this name; fts5 virtual tables are
// listed with that type too.
bool table_exists(Connection& db, const char* name) {
  auto exists = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  exists.bind(1, name);
  return exists.step();
}

}  // namespace

std::string searchable_text(const std::string& message, const std::string& author,
                            const std::string& keyword) {
  // Must match the SQL in fill_missing_search_text (message, newline, author, newline, keyword,
  // then folded), so that rows from both paths search alike.
  return common::fold_for_search(message + "\n" + author + "\n" + keyword);
}

void register_search_functions(Connection& db) {
  // Registration holds for this connection only, so any connection whose SQL calls these functions
  // must run this first, as fill_missing_search_text does.
  sqlite3_create_function(db.handle(), "search_fold", 1,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          search_fold_function, nullptr, nullptr);
  sqlite3_create_function(db.handle(), "search_contains", 2,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          search_contains_function, nullptr, nullptr);
}

void create_search_tables(Connection& db) {
  if (!table_exists(db, "occurrence_search")) db.exec(kCreateSearchTable);
  // Each part is checked and created on its own, so a run that created only the narrow table is
  // completed by the next one.
  if (!table_exists(db, "occurrence_search_index")) db.exec(kCreateSearchIndex);
}

std::int64_t delete_all_occurrences(Connection& db) {
  std::int64_t deleted = 0;
  {
    // The returned number is this count taken beforehand, not anything reported by the deletes
    // below.
    auto count = db.prepare("SELECT COUNT(*) FROM occurrences");
    count.step();
    deleted = count.int64(0);
  }
  // Row by row, the triggers would take tens of seconds over a long history (and hold the
  // database as long). They are set aside, every table emptied at once, and the triggers put
  // back as they were, all in the caller's transaction.
  std::vector<std::pair<std::string, std::string>> triggers;
  {
    // Keeps each trigger's stored SQL on both tables (the count, search and index triggers), so
    // line for line the same triggers can be recreated afterwards.
    auto rows = db.prepare(
        "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' "
        "AND tbl_name IN ('occurrences', 'occurrence_search')");
    while (rows.step()) triggers.emplace_back(rows.text(0), rows.text(1));
  }
  // The names come from the schema itself; quoted all the same.
  for (const auto& [name, sql] : triggers) db.exec("DROP TRIGGER \"" + name + "\"");
  // With the triggers dropped, these deletes touch neither the running totals nor the index, so
  // both are emptied explicitly next.
  db.exec("DELETE FROM occurrences; DELETE FROM occurrence_search");
  // The fts5 'delete-all' command empties an external-content index without reading its content,
  // which is already gone at this point.
  db.exec("INSERT INTO occurrence_search_index (occurrence_search_index) VALUES ('delete-all')");
  clear_occurrence_counts(db);
  for (const auto& [name, sql] : triggers) db.exec(sql);
  return deleted;
}

void fill_missing_search_text(Connection& db) {
  register_search_functions(db);
  // Only rows with null search_text are rewritten. The update fires the search update trigger,
  // which copies the new text once occurrence_search exists.
  db.exec(
      "UPDATE occurrences SET search_text = search_fold(message || char(10) || author || "
      "char(10) || keyword) WHERE search_text IS NULL");
}

bool save_occurrence(const NewOccurrence& o) {
  return write_transaction([&](Connection& db) {
    // INSERT OR IGNORE relies on UNIQUE (chat_id, message_id): a duplicate changes no row, so the
    // result is false. The insert fires the count and search triggers in the same transaction.
    return db.execute(
               "INSERT OR IGNORE INTO occurrences (chat_id, message_id, chat_name, author, "
               "message, keyword, message_link, message_date, delay_seconds, search_text) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               o.chat_id, o.message_id, o.chat_name, o.author, o.message, o.keyword,
               o.message_link, o.message_date, o.delay_seconds,
               searchable_text(o.message, o.author, o.keyword)) > 0;
  });
}

std::optional<std::string> occurrence_delivery_status(std::int64_t chat_id,
                                                      std::int64_t message_id) {
  return read_transaction([&](Connection& db) -> std::optional<std::string> {
    auto query = db.prepare(
        "SELECT delivery_status FROM occurrences WHERE chat_id = ? AND message_id = ?");
    query.bind_all(chat_id, message_id);
    // No row for that (chat, message) gives nothing; the column itself is NOT NULL with default
    // 'pending'.
    if (!query.step()) return std::nullopt;
    return query.text(0);
  });
}

std::optional<std::pair<std::string, std::string>> occurrence_delivery(std::int64_t chat_id,
                                                                       std::int64_t message_id) {
  return read_transaction(
      [&](Connection& db) -> std::optional<std::pair<std::string, std::string>> {
        auto query = db.prepare(
            "SELECT delivery_status, COALESCE(delivery_details, '') FROM occurrences "
            "WHERE chat_id = ? AND message_id = ?");
        query.bind_all(chat_id, message_id);
        if (!query.step()) return std::nullopt;
        return std::make_pair(query.text(0), query.text(1));
      });
}

std::optional<std::string> latest_message_date(std::int64_t chat_id) {
  return read_transaction([&](Connection& db) {
    auto query = db.prepare(
        "SELECT MAX(message_date) FROM occurrences "
        "WHERE chat_id = ? AND message_date IS NOT NULL");
    query.bind(1, chat_id);
    // An aggregate always returns one row, so the result of step is not checked.
    query.step();
    return query.optional_text(0);
  });
}

std::string delivery_details_json(const DeliveryDetails& details) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order; a channel repeated in details keeps its first position and
  // takes its last value, and empty details give "{}".
  for (const auto& [channel, result] : details) object[channel] = result;
  // Invalid UTF-8 in a result is replaced rather than failing the update.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void update_delivery(std::int64_t chat_id, std::int64_t message_id, const std::string& status,
                     const DeliveryDetails& details) {
  // Built before the transaction starts, so serialization does not run while the write lock is
  // held.
  std::string json = delivery_details_json(details);
  write_transaction([&](Connection& db) {
    // Changing delivery_status fires the hour-count trigger. For example, a row with delay 5
    // moving from 'pending' to 'delivered' adds 5 to its bucket's delay_total and 1 to its delays.
    db.execute(
        "UPDATE occurrences SET delivery_status = ?, delivery_details = ?, "
        "delivery_updated_at = CURRENT_TIMESTAMP WHERE chat_id = ? AND message_id = ?",
        status, json, chat_id, message_id);
  });
}

}  // namespace tarvix::store
