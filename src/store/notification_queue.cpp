/*
 * Implements the database side of the native notification queue. enqueue_notification adds one row
 * per alert in a write transaction, first purging rows older than the lifetime. take_notifications
 * empties the whole table in one write transaction and filters by age only after the commit. Both
 * read the native enabled setting inside their transaction, so a switch-off seen there decides the
 * outcome. Entries are ordered by created_at, with rowid breaking ties between equal times.
 */
#include "store/notification_queue.h"


#include <array>
#include <stdexcept>

#include "common/iso_time.h"
#include "platform/crypto.h"
#include "store/database.h"
#include "store/settings.h"

namespace tarvix::store {
namespace {

// A random version 4 UUID written as 32 lower-case hexadecimal digits.
std::string new_notification_id() {
  std::array<unsigned char, 16> bytes{};
  platform::random_bytes(bytes.data(), bytes.size());
  // Sets the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to 10 (the
  // variant); the other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char byte : bytes) {
    // High nibble first, so a byte 0xa7 becomes "a7" and sixteen bytes always give exactly 32
    // characters.
    id += digits[byte >> 4];
    id += digits[byte & 0x0f];
  }
  return id;
}

bool native_enabled(Connection& db) {
  // Only the exact text "1" means on; any other stored value means off.
  return get_setting(db, keys::NATIVE_ENABLED.name, keys::NATIVE_ENABLED.absent) == "1";
}

}  // namespace

double system_epoch_clock() { return common::epoch_seconds_now(); }

bool enqueue_notification(const std::string& title, const std::string& body,
                          const EpochClock& clock) {
  // Switched off, nothing is written, so nothing waits for the write lock either. The setting is
  // read again under the lock, where it cannot change before the entry is committed.
  if (!read_transaction(native_enabled)) return true;
  write_transaction([&](Connection& db) {
    if (!native_enabled(db)) return;
    const double now = clock();
    // The purge uses the same `now` as the new row, so an entry exactly 60 seconds old survives:
    // with now = 1000.5 the cutoff is 940.5, and a row at 940.5 stays.
    db.execute("DELETE FROM native_notifications WHERE created_at < ?",
               now - NOTIFICATION_LIFETIME_SECONDS);
    db.execute("INSERT INTO native_notifications (id, title, body, created_at) VALUES (?, ?, ?, ?)",
               new_notification_id(), title, body, now);
  });
  return true;
}

std::vector<QueuedNotification> take_notifications(const EpochClock& clock) {
  struct Taken {
    bool enabled = false;
    std::vector<QueuedNotification> entries;
  };
  Taken taken = write_transaction([](Connection& db) {
    Taken result;
    auto rows = db.prepare(
        "SELECT id, title, body, created_at FROM native_notifications ORDER BY created_at, rowid");
    while (rows.step()) {
      result.entries.push_back(
          {rows.text("id"), rows.text("title"), rows.text("body"), rows.real("created_at")});
    }
    // Deletes before the enabled check, so switching notifications off drops what was queued
    // before, rather than showing it later.
    db.execute("DELETE FROM native_notifications");
    result.enabled = native_enabled(db);
    return result;
  });
  if (!taken.enabled) return {};
  // The clock is read after the commit, so time spent waiting for the write lock counts toward an
  // entry's age.
  const double oldest_allowed = clock() - NOTIFICATION_LIFETIME_SECONDS;
  std::erase_if(taken.entries,
                [&](const QueuedNotification& entry) { return entry.created_at < oldest_allowed; });
  return std::move(taken.entries);
}

}  // namespace tarvix::store
