// The alert history of the main page, the live feed that pops up new alerts, and the two
// deleting actions. Every query binds its values; the SQL text is fixed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/iso_time.h"
#include "store/database.h"

namespace tarvix::dashboard {

inline constexpr int HISTORY_LIMIT = 20;
inline constexpr int FEED_LIMIT = 20;
inline constexpr std::array<std::string_view, 4> DELIVERY_STATUSES = {"delivered", "partial",
                                                                      "failed", "pending"};

// The search and filters shared by the history, its export and the feed.
struct HistoryFilter {
  std::string query;                   // trimmed; empty: no search
  std::optional<std::int64_t> chat_id; // set only when the chat text reads as an integer
  std::string keyword;                 // the stored keyword exactly; empty: any
  std::string status;                  // a delivery status; empty: any
  int period_days = 0;                 // 7 or 30: detected in that many days; 0: all
};

// Blanks removed from both ends.
std::string trimmed(std::string_view text);

// An optional sign and decimal digits that fit a 64-bit integer; anything else gives nothing.
std::optional<std::int64_t> read_integer(std::string_view text);

// Unknown statuses and periods (anything but "7" and "30") are dropped.
HistoryFilter history_filter(std::string_view q, std::string_view chat,
                             std::string_view keyword = "", std::string_view status = "",
                             std::string_view period = "");

// The history page asked for: 1 when absent, not a number or below 1.
int history_page(const std::optional<std::string>& page);

// The first `q`, `chat`, `palavra`, `entrega` and `periodo` of the query string of a page
// address (the Referer of a poll); an absent address or parameter, or an empty value, counts as
// absent.
HistoryFilter filter_from_referer(const std::optional<std::string>& referer);

// The feed's starting id: not an integer means 0, a negative value is raised to 0.
std::int64_t feed_after(const std::optional<std::string>& after);

// One page of 20 occurrences that pass the filter, newest first (page 1 holds the 20 newest):
// every column, the chat's username and the derived fields (delivery_channels, message_link,
// telegram_app_link, whatsapp_share_link, telegram_share_link). `matching`, when given, is
// history_count() of the same filter: a page past the matches is then empty without a search,
// and a page among few matches is found without reading the rest of the history.
nlohmann::json alert_history(store::Connection& db, const HistoryFilter& filter, int page = 1,
                             std::optional<std::int64_t> matching = std::nullopt);

// How many occurrences pass the filter.
std::int64_t history_count(store::Connection& db, const HistoryFilter& filter);

// alert_history() of that page and history_count() together; a search alone reads the searchable
// texts once for both.
struct HistoryPage {
  nlohmann::json items;
  std::int64_t matching = 0;
};
HistoryPage counted_history(store::Connection& db, const HistoryFilter& filter, int page = 1);

// The largest occurrence id, 0 when there is none: the live feed starts after it.
std::int64_t latest_occurrence_id(store::Connection& db);

// Calls `row` with every occurrence that passes the filter, newest first.
void for_each_history_item(store::Connection& db, const HistoryFilter& filter,
                           const std::function<void(const nlohmann::json&)>& row);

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

// Where deleting an alert lands: the path and query of the page that posted (its notice
// replaced by "Alerta excluído.", its fragment by the history's), or the main page's history
// with that notice when there is no usable Referer. Never another host.
std::string deleted_alert_location(const std::optional<std::string>& referer);

// Deletes that occurrence; nothing happens when there is none.
void delete_occurrence(std::int64_t occurrence_id);

// Counts and deletes every occurrence in one transaction, records the "alertas" event and
// returns the count.
std::int64_t clear_occurrences();

}  // namespace tarvix::dashboard
