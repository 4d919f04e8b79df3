// Keyword hits, stored once per (chat, message), with their delivery outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvix::store {

class Connection;

struct NewOccurrence {
  std::int64_t chat_id = 0;
  std::int64_t message_id = 0;
  std::string chat_name;
  std::string author;
  std::string message;
  std::string keyword = "BUG";
  std::optional<std::string> message_link;
  std::optional<std::string> message_date;
  std::optional<std::int64_t> delay_seconds;
};

// Channel name to result, in the order the channels were tried.
using DeliveryDetails = std::vector<std::pair<std::string, std::string>>;

// What the history search looks in: message, author and keyword, one per line, folded by
// common::fold_for_search. Stored with every occurrence in `search_text`.
std::string searchable_text(const std::string& message, const std::string& author,
                            const std::string& keyword);

// Makes two SQL functions available on this connection: search_fold(text)
// (common::fold_for_search), for rows whose `search_text` was not written by this program, and
// search_contains(text, part), true when `part` occurs in `text` byte for byte.
void register_search_functions(Connection& db);

// The searchable texts again, narrow, in `occurrence_search` (id = the occurrence's id, text = its
// `search_text`), so that a search reads only them: kept by triggers for every occurrence that
// has a `search_text`; and `occurrence_search_index`, a full-text index of every run of three
// characters of those texts, kept by triggers on the narrow table (a search for three characters
// or more finds its rows with `MATCH` and the quoted folded text). Creates what is missing, with a
// partial index of the occurrences without `search_text` (which a search folds as it reads them),
// and fills it. Run inside a write transaction.
void create_search_tables(Connection& db);

// Deletes every occurrence with what follows them (running totals, search copy and index) and
// returns how many there were. Run inside a write transaction.
std::int64_t delete_all_occurrences(Connection& db);

// Fills `search_text` where it is missing (rows from before the column existed).
void fill_missing_search_text(Connection& db);

// Inserts the occurrence; when one with the same (chat_id, message_id) exists nothing happens.
// True when a row was inserted.
bool save_occurrence(const NewOccurrence& occurrence);

// delivery_status of that occurrence, nothing when there is none.
std::optional<std::string> occurrence_delivery_status(std::int64_t chat_id,
                                                      std::int64_t message_id);

// delivery_status and delivery_details of that occurrence, nothing when there is none.
std::optional<std::pair<std::string, std::string>> occurrence_delivery(std::int64_t chat_id,
                                                                       std::int64_t message_id);

// The greatest message_date (compared as text) among the chat's occurrences that have one.
std::optional<std::string> latest_message_date(std::int64_t chat_id);

// Sets status, details (a JSON object in the given order, non-ASCII as itself) and the update
// time of that occurrence; nothing changes when there is no such row.
void update_delivery(std::int64_t chat_id, std::int64_t message_id, const std::string& status,
                     const DeliveryDetails& details);

// The details as stored: a JSON object, keys in order, non-ASCII characters unescaped.
std::string delivery_details_json(const DeliveryDetails& details);

}  // namespace tarvix::store
