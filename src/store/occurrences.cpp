#include "store/occurrences.h"

#include <nlohmann/json.hpp>

#include "common/search_fold.h"
#include "store/database.h"

namespace tarvix::store {
namespace {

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
  sqlite3_result_int(context, haystack.find(needle) != std::string_view::npos ? 1 : 0);
}

constexpr const char* kCreateSearchTable = R"sql(
CREATE TABLE occurrence_search (
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL
);
CREATE TRIGGER occurrence_search_insert AFTER INSERT ON occurrences
WHEN new.search_text IS NOT NULL BEGIN
  INSERT OR REPLACE INTO occurrence_search (id, text) VALUES (new.id, new.search_text);
END;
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

}  // namespace

std::string searchable_text(const std::string& message, const std::string& author,
                            const std::string& keyword) {
  return common::fold_for_search(message + "\n" + author + "\n" + keyword);
}

void register_search_functions(Connection& db) {
  sqlite3_create_function(db.handle(), "search_fold", 1,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          search_fold_function, nullptr, nullptr);
  sqlite3_create_function(db.handle(), "search_contains", 2,
                          SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                          search_contains_function, nullptr, nullptr);
}

void create_search_table(Connection& db) {
  {
    auto exists = db.prepare(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'occurrence_search'");
    if (exists.step()) return;
  }
  db.exec(kCreateSearchTable);
}

void fill_missing_search_text(Connection& db) {
  register_search_functions(db);
  db.exec(
      "UPDATE occurrences SET search_text = search_fold(message || char(10) || author || "
      "char(10) || keyword) WHERE search_text IS NULL");
}

bool save_occurrence(const NewOccurrence& o) {
  return write_transaction([&](Connection& db) {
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
    query.step();
    return query.optional_text(0);
  });
}

std::string delivery_details_json(const DeliveryDetails& details) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [channel, result] : details) object[channel] = result;
  // Invalid UTF-8 in a result is replaced rather than failing the update.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void update_delivery(std::int64_t chat_id, std::int64_t message_id, const std::string& status,
                     const DeliveryDetails& details) {
  std::string json = delivery_details_json(details);
  write_transaction([&](Connection& db) {
    db.execute(
        "UPDATE occurrences SET delivery_status = ?, delivery_details = ?, "
        "delivery_updated_at = CURRENT_TIMESTAMP WHERE chat_id = ? AND message_id = ?",
        status, json, chat_id, message_id);
  });
}

}  // namespace tarvix::store
