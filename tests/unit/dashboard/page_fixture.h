// Shared by the page tests: a seeded database, a fixed clock and an explicit time zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "common/iso_time.h"
#include "platform/environment.h"
#include "store/database.h"
#include "support/test_database.h"

namespace tarvix::test {

// Sets TZ for the life of the object (and tells the C library), restoring it afterwards.
class TimeZone {
 public:
  // The previous TZ is read before it is overwritten, so the destructor can put it back. tzset
  // makes the C library's local-time functions pick up the new zone at once.
  explicit TimeZone(const std::string& zone) : saved_(platform::get_env("TZ")) {
    platform::set_env("TZ", zone);
    tzset();
  }
  // A TZ that was unset before is unset again rather than set to an empty value, so the process
  // returns to the exact state it started in.
  ~TimeZone() {
    if (saved_) {
      platform::set_env("TZ", *saved_);
    } else {
      platform::unset_env("TZ");
    }
    tzset();
  }
  // A copy would restore the same saved value a second time when it is destroyed.
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Dereferences the parse result without a check, so only valid ISO text may be passed.
inline common::TimePoint at(const std::string& iso) { return *common::parse_iso(iso); }

// The defaults let a test name only the fields it checks. The optional fields default to SQL NULL.
struct StoredOccurrence {
  std::int64_t chat_id = -1001234567890;
  std::int64_t message_id = 1;
  std::string chat_name = "Grupo";
  std::string author = "Ana";
  std::string message = "texto";
  std::string detected_at = "2024-05-01 12:00:00";
  std::optional<std::string> keyword = "erro";
  std::optional<std::string> message_link = std::nullopt;
  std::optional<std::string> message_date = std::nullopt;
  std::optional<std::int64_t> delay_seconds = std::nullopt;
  std::string delivery_status = "pending";
  std::string delivery_details = "{}";
};

// Inserts the row as given (detected_at included) and returns its id.
inline std::int64_t fill(const StoredOccurrence& o) {
  return store::write_transaction([&](store::Connection& db) {
    // Only the listed columns are written, so any other column keeps its schema default. A null
    // keyword is stored as the literal text BUG, so a row from this helper always has a keyword.
    db.execute(
        "INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, detected_at, "
        "keyword, message_link, message_date, delay_seconds, delivery_status, delivery_details) "
        "VALUES (?, ?, ?, ?, ?, ?, COALESCE(?, 'BUG'), ?, ?, ?, ?, ?)",
        o.chat_id, o.message_id, o.chat_name, o.author, o.message, o.detected_at, o.keyword,
        o.message_link, o.message_date, o.delay_seconds, o.delivery_status, o.delivery_details);
    // Read inside the same transaction, so it is the id of this insert.
    return db.last_insert_rowid();
  });
}

// Adds a chats row, which is where a history item's username comes from. selected is stored as 1
// or 0.
inline void seed_chat(std::int64_t chat_id, const std::string& name, bool selected,
                      const std::optional<std::string>& username = std::nullopt) {
  store::write_transaction([&](store::Connection& db) {
    db.execute("INSERT INTO chats (chat_id, name, selected, username) VALUES (?, ?, ?, ?)",
               chat_id, name, selected ? 1 : 0, username);
  });
}

}  // namespace tarvix::test
