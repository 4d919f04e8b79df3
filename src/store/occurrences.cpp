#include "store/occurrences.h"

#include <nlohmann/json.hpp>

#include "store/database.h"

namespace tarvix::store {

bool save_occurrence(const NewOccurrence& o) {
  return write_transaction([&](Connection& db) {
    return db.execute(
               "INSERT OR IGNORE INTO occurrences (chat_id, message_id, chat_name, author, "
               "message, keyword, message_link, message_date, delay_seconds) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               o.chat_id, o.message_id, o.chat_name, o.author, o.message, o.keyword,
               o.message_link, o.message_date, o.delay_seconds) > 0;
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
