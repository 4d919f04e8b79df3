/*
 * Appends one event, then deletes every row outside the five newest, with both steps in a single
 * write transaction.
 */
#include "store/system_events.h"

#include "store/database.h"

namespace tarvix::store {

void log_system_event(const std::string& event_type, const std::string& message) {
  write_transaction([&](Connection& db) {
    db.execute("INSERT INTO system_events (event_type, message) VALUES (?, ?)", event_type,
               message);
    // The id tiebreak picks which rows survive when several share the same created_at.
    db.exec(
        "DELETE FROM system_events WHERE id NOT IN ("
        "SELECT id FROM system_events ORDER BY created_at DESC, id DESC LIMIT 5)");
  });
}

}  // namespace tarvix::store
