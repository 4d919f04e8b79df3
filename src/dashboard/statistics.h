// The numbers of the alert panel, computed afresh on every page load from one connection.
// Times in the database are UTC; `now` stands in for SQLite's 'now' so that a page load (and a
// test) sees one consistent instant.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/iso_time.h"
#include "store/database.h"

namespace tarvix::dashboard {

inline constexpr int ACTIVITY_HOURS = 12;

// Alerts per local wall-clock hour over the last 12 hours, oldest hour first; labels "HH:00".
struct Activity {
  std::vector<std::string> labels;
  std::vector<std::int64_t> values;
};
Activity hourly_activity(store::Connection& db, common::TimePoint now = common::now());

// The average delay in whole seconds (halves away from zero) of the delivered, partial or failed
// occurrences of the last 7 days whose delay lies between 0 and 99 s; 0 when none qualifies.
std::int64_t average_delay(store::Connection& db, common::TimePoint now);

// alerts_24h, selected_count, avg_delay, top_groups, keyword_stats, keyword_details,
// total_messages, first_alert, last_alert, activity, system_events and chats.
nlohmann::json page_statistics(store::Connection& db, common::TimePoint now);

}  // namespace tarvix::dashboard
