// The last five system events shown on the page.
#pragma once

#include <string>

namespace tarvix::store {

// Inserts the event and keeps only the five newest (by created_at, then id), in one transaction.
void log_system_event(const std::string& event_type, const std::string& message);

}  // namespace tarvix::store
