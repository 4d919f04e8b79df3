// The alert history of the main page, the live feed that pops up new alerts, and the two
// deleting actions. Every query binds its values; the SQL text is fixed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/iso_time.h"
#include "store/database.h"

namespace tarvix::dashboard {

inline constexpr int HISTORY_LIMIT = 20;
inline constexpr int FEED_LIMIT = 20;

// The search and chat filter shared by the history and the feed.
struct HistoryFilter {
  std::string query;                   // trimmed; empty: no search
  std::optional<std::int64_t> chat_id; // set only when the chat text reads as an integer
};

// Blanks removed from both ends.
std::string trimmed(std::string_view text);

// An optional sign and decimal digits that fit a 64-bit integer; anything else gives nothing.
std::optional<std::int64_t> read_integer(std::string_view text);

HistoryFilter history_filter(std::string_view q, std::string_view chat);

// The first `q` and `chat` of the query string of a page address (the Referer of a poll); an
// absent address or parameter, or an empty value, counts as absent.
HistoryFilter filter_from_referer(const std::optional<std::string>& referer);

// The feed's starting id: not an integer means 0, a negative value is raised to 0.
std::int64_t feed_after(const std::optional<std::string>& after);

// The 20 newest occurrences that pass the filter, newest first: every column, the chat's
// username and the derived fields (delivery_channels, message_link, telegram_app_link,
// whatsapp_share_link, telegram_share_link).
nlohmann::json alert_history(store::Connection& db, const HistoryFilter& filter);

// {"alerts": [...]}: occurrences with id > after whose message date (or, without one, detection
// time) is at most five minutes before `now`, passing the filter, oldest first, at most 20.
nlohmann::json recent_alerts(store::Connection& db, std::int64_t after, const HistoryFilter& filter,
                             common::TimePoint now);

// What opening an alert in the desktop application needs.
struct AlertTarget {
  std::int64_t chat_id = 0;
  std::int64_t message_id = 0;
  std::optional<std::string> username;
};
std::optional<AlertTarget> find_alert_target(std::int64_t occurrence_id);

// Deletes that occurrence; nothing happens when there is none.
void delete_occurrence(std::int64_t occurrence_id);

// Counts and deletes every occurrence in one transaction, records the "alertas" event and
// returns the count.
std::int64_t clear_occurrences();

}  // namespace tarvix::dashboard
