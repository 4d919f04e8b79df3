/*
 * Builds the JSON numbers of the alert panel from one SQLite connection. A count over a recent
 * window combines two sources so that nothing is counted twice: whole hours come from the per-hour
 * totals in alert_hour_counts starting at Window::first_full_hour, and the partial hour before
 * that comes from the individual occurrences rows starting at Window::start. SQLite computes the
 * window bounds itself from the UTC text of now. hourly_activity groups alerts by local wall-clock
 * hour. It reuses the hourly totals when the zone's offset stays a whole number of hours across
 * the window, and otherwise groups the rows one by one. page_statistics calls each helper in turn
 * with the same instant.
 */
#include "dashboard/statistics.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <utility>

#include "dashboard/page_datetime.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;

// The first two limits cut ranked lists after sorting; the last two are bound into SQL LIMIT
// clauses.
constexpr std::size_t TOP_GROUPS_LIMIT = 8;
constexpr std::size_t KEYWORD_STATS_LIMIT = 8;
constexpr int KEYWORD_DETAILS_LIMIT = 30;
constexpr int SYSTEM_EVENTS_LIMIT = 5;

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// A window of the last hours or days, from its first second: whole hours come from the hourly
// totals (from `first_full_hour` on), the part of the hour it starts in from the time index.
struct Window {
  std::string start;
  std::string first_full_hour;
};

// The modifier is bound once and used in both columns. With now at 10:25:40 and "-24 hours", start
// is 10:25:40 of the previous day and first_full_hour is 11:00:00 of that day.
Window window(store::Connection& db, const std::string& now, const char* modifier) {
  auto query = db.prepare(
      "SELECT datetime(?1, ?2), strftime('%Y-%m-%d %H:00:00', datetime(?1, ?2), '+1 hour')");
  query.bind_all(now, modifier);
  query.step();
  return Window{query.text(0), query.text(1)};
}

// Hours from first_full_hour onward are summed from the totals. Occurrences in the half-open span
// [start, first_full_hour) are added one each. Both comparisons are on text.
std::int64_t count_in(store::Connection& db, const Window& window) {
  auto query = db.prepare(
      "SELECT (SELECT COALESCE(SUM(alerts), 0) FROM alert_hour_counts WHERE hour >= ?2) + "
      "(SELECT COUNT(*) FROM occurrences WHERE detected_at >= ?1 AND detected_at < ?2)");
  query.bind_all(window.start, window.first_full_hour);
  query.step();
  return query.int64(0);
}

std::int64_t single_count(store::Connection& db, const char* sql) {
  auto query = db.prepare(sql);
  query.step();
  return query.int64(0);
}

// Groups with equal totals are listed by name, then by chat id.
json top_groups(store::Connection& db, const Window& window) {
  // The map is keyed by name and then id, so its iteration order is name-then-id. stable_sort by
  // total alone keeps that order among ties. The same chat id under two names gives two entries,
  // and the output drops the id.
  auto rows = db.prepare(
      "SELECT chat_id, chat_name, alerts FROM alert_hour_counts WHERE hour >= ?2 "
      "UNION ALL SELECT chat_id, chat_name, 1 FROM occurrences "
      "WHERE detected_at >= ?1 AND detected_at < ?2");
  rows.bind_all(window.start, window.first_full_hour);
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> totals;
  while (rows.step()) totals[{rows.text(1), rows.int64(0)}] += rows.int64(2);
  std::vector<std::pair<std::string, std::int64_t>> ranked;
  ranked.reserve(totals.size());
  for (const auto& [group, total] : totals) ranked.emplace_back(group.first, total);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > TOP_GROUPS_LIMIT) ranked.resize(TOP_GROUPS_LIMIT);
  json list = json::array();
  for (const auto& [name, total] : ranked) list.push_back({{"chat_name", name}, {"total", total}});
  return list;
}

// From the totals per stored keyword; the empty keyword and "BUG" are merged under "BUG".
json keyword_stats(store::Connection& db) {
  auto rows = db.prepare("SELECT keyword, alerts FROM alert_keyword_counts");
  std::map<std::string, std::int64_t> totals;
  while (rows.step()) {
    auto keyword = rows.optional_text(0);
    // A NULL keyword is merged under "BUG" as well. Ties keep the map's alphabetical order through
    // the stable sort.
    totals[keyword && !keyword->empty() ? *keyword : "BUG"] += rows.int64(1);
  }
  std::vector<std::pair<std::string, std::int64_t>> ranked(totals.begin(), totals.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > KEYWORD_STATS_LIMIT) ranked.resize(KEYWORD_STATS_LIMIT);
  json list = json::array();
  for (const auto& [keyword, total] : ranked) {
    list.push_back({{"keyword", keyword}, {"total", total}});
  }
  return list;
}

json keyword_details(store::Connection& db) {
  // Lists the 30 most recent occurrences. id DESC orders those sharing a timestamp. The SQL itself
  // maps a NULL or empty keyword to "BUG".
  auto rows = db.prepare(
      "SELECT COALESCE(NULLIF(keyword, ''), 'BUG'), chat_name, detected_at FROM occurrences "
      "ORDER BY detected_at DESC, id DESC LIMIT ?");
  rows.bind(1, KEYWORD_DETAILS_LIMIT);
  json list = json::array();
  while (rows.step()) {
    list.push_back({{"keyword", rows.text(0)},
                    {"chat_name", rows.text(1)},
                    {"detected_at", format_brazil_datetime(rows.optional_text(2))}});
  }
  return list;
}

json system_events(store::Connection& db) {
  // Lists the 5 most recent events; a NULL created_at becomes JSON null.
  auto rows = db.prepare(
      "SELECT id, event_type, message, created_at FROM system_events "
      "ORDER BY created_at DESC, id DESC LIMIT ?");
  rows.bind(1, SYSTEM_EVENTS_LIMIT);
  json list = json::array();
  while (rows.step()) {
    list.push_back({{"id", rows.int64(0)},
                    {"event_type", rows.text(1)},
                    {"message", rows.text(2)},
                    {"created_at", text_or_null(rows.optional_text(3))}});
  }
  return list;
}

json chats(store::Connection& db) {
  // Selected chats come first, then chats by name ignoring case.
  auto rows = db.prepare(
      "SELECT chat_id, name, kind, selected, username FROM chats "
      "ORDER BY selected DESC, name COLLATE NOCASE");
  json list = json::array();
  while (rows.step()) {
    list.push_back({{"chat_id", rows.int64(0)},
                    {"name", rows.text(1)},
                    {"kind", rows.text(2)},
                    {"selected", rows.int64(3)},
                    {"username", text_or_null(rows.optional_text(4))}});
  }
  return list;
}

// Wall-clock fields of a naive local time, moved by whole hours without regard to the zone.
std::tm wall_clock_hours_before(const std::tm& hour, int hours_back) {
  using namespace std::chrono;
  // Treats the fields as if they were UTC, subtracts the hours on the chrono timeline and converts
  // back with gmtime_r, so crossing midnight rolls the date: 02:00 moved back 5 hours gives 21:00
  // of the previous day. No zone rule is applied, so the results are consecutive wall-clock hours.
  const sys_days day = year{hour.tm_year + 1900} / (hour.tm_mon + 1) / hour.tm_mday;
  const sys_seconds moved =
      day + hours{hour.tm_hour - hours_back} + minutes{hour.tm_min} + seconds{hour.tm_sec};
  const std::time_t naive = system_clock::to_time_t(moved);
  std::tm out{};
  gmtime_r(&naive, &out);
  return out;
}

std::string format_tm(const std::tm& fields, const char* pattern) {
  // The patterns used here produce at most 16 characters ("YYYY-MM-DD HH:00"), well within the
  // buffer.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, pattern, &fields);
  return buffer;
}

// Seconds east of UTC of the local time at `when`.
long local_offset(std::time_t when) {
  // Reads the local fields, reinterprets them as UTC and subtracts the real instant. A local 07:00
  // at 10:00 UTC gives -10800.
  std::tm local{};
  localtime_r(&when, &local);
  using namespace std::chrono;
  const sys_days day = year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday;
  const sys_seconds wall =
      day + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
  return static_cast<long>(wall.time_since_epoch().count() - when);
}

// Whether every UTC hour of the activity window lies within one local hour: true unless the
// zone is (or was, in the window) a fraction of an hour away from UTC.
bool whole_hour_offsets(std::time_t now) {
  // Checks now and the 13 whole hours before it, one more than the window. An offset of 19800 s (5
  // h 30) leaves 1800 after % 3600, which selects the row-by-row grouping.
  for (int back = 0; back <= ACTIVITY_HOURS + 1; ++back) {
    if (local_offset(now - back * 3600L) % 3600 != 0) return false;
  }
  return true;
}

std::map<std::string, std::int64_t> read_counts(store::Statement& rows) {
  std::map<std::string, std::int64_t> counts;
  while (rows.step()) {
    // Rows with a NULL hour are skipped. Counts are added rather than assigned because the UNION
    // ALL of the totals query can return the same local hour from both of its parts.
    if (!rows.is_null(0)) counts[rows.text(0)] += rows.int64(1);
  }
  return counts;
}

// Counted row by row: right in any zone.
std::map<std::string, std::int64_t> alerts_by_local_hour(store::Connection& db,
                                                         common::TimePoint now) {
  // Converts each occurrence of the last 12 hours to its own local hour, which stays right when a
  // UTC hour straddles two local hours. The cost is reading every row.
  auto rows = db.prepare(
      "SELECT strftime('%Y-%m-%d %H:00', detected_at, 'localtime') AS hour, COUNT(*) "
      "FROM occurrences WHERE detected_at >= datetime(?, '-12 hours') GROUP BY hour");
  rows.bind(1, sqlite_utc(now));
  return read_counts(rows);
}

// From the hourly totals, each UTC hour falling into one local hour.
std::map<std::string, std::int64_t> alerts_by_local_hour_from_totals(store::Connection& db,
                                                                     common::TimePoint now) {
  // With whole-hour offsets each stored UTC hour lands in exactly one local hour, so the totals
  // can be regrouped. The partial first hour comes from the occurrences rows.
  const Window half_day = window(db, sqlite_utc(now), "-12 hours");
  auto rows = db.prepare(
      "SELECT strftime('%Y-%m-%d %H:00', hour, 'localtime') AS local_hour, SUM(alerts) "
      "FROM alert_hour_counts WHERE hour >= ?2 GROUP BY local_hour "
      "UNION ALL SELECT strftime('%Y-%m-%d %H:00', detected_at, 'localtime') AS local_hour, "
      "COUNT(*) FROM occurrences WHERE detected_at >= ?1 AND detected_at < ?2 GROUP BY local_hour");
  rows.bind_all(half_day.start, half_day.first_full_hour);
  return read_counts(rows);
}

}  // namespace

Activity hourly_activity(store::Connection& db, common::TimePoint now) {
  // Floors now to whole seconds, takes its local fields and zeroes minutes and seconds to get the
  // current local hour.
  std::time_t seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  std::tm current{};
  localtime_r(&seconds, &current);
  current.tm_min = 0;
  current.tm_sec = 0;

  // The zone test uses the same instant as the counts, so both describe one moment.
  const std::map<std::string, std::int64_t> counts = whole_hour_offsets(seconds)
                                                         ? alerts_by_local_hour_from_totals(db, now)
                                                         : alerts_by_local_hour(db, now);
  Activity activity;
  // back runs from 11 to 0, so the oldest hour comes first. At local 14:37 the labels run 03:00 …
  // 14:00, each from "%H:%M" with zero minutes. The keys use the same "YYYY-MM-DD HH:00" form as
  // the SQL strftime, and an hour with no alerts gets 0.
  for (int back = ACTIVITY_HOURS - 1; back >= 0; --back) {
    std::tm point = wall_clock_hours_before(current, back);
    activity.labels.push_back(format_tm(point, "%H:%M"));
    auto found = counts.find(format_tm(point, "%Y-%m-%d %H:00"));
    activity.values.push_back(found == counts.end() ? 0 : found->second);
  }
  return activity;
}

// Adds the stored delay sums and counts of the whole hours to the single qualifying occurrences of
// the partial hour. In this SQL the delay and status filters apply only to the occurrences rows.
std::int64_t average_delay(store::Connection& db, common::TimePoint now) {
  const Window week = window(db, sqlite_utc(now), "-7 days");
  auto query = db.prepare(
      "SELECT COALESCE(SUM(delay_total), 0), COALESCE(SUM(delays), 0) FROM ("
      "SELECT delay_total, delays FROM alert_hour_counts WHERE hour >= ?2 "
      "UNION ALL SELECT delay_seconds, 1 FROM occurrences "
      "WHERE detected_at >= ?1 AND detected_at < ?2 AND delay_seconds BETWEEN 0 AND 99 "
      "AND delivery_status IN ('delivered', 'partial', 'failed'))");
  query.bind_all(week.start, week.first_full_hour);
  query.step();
  std::int64_t sum = query.int64(0);
  std::int64_t count = query.int64(1);
  if (count == 0) return 0;
  // Every delay is non-negative, so rounding half up is rounding half away from zero.
  return (2 * sum + count) / (2 * count);
}

json page_statistics(store::Connection& db, common::TimePoint now) {
  // One text instant serves every window, so the 24-hour and 7-day figures share the same end.
  const std::string now_text = sqlite_utc(now);
  json stats = json::object();
  stats["alerts_24h"] = count_in(db, window(db, now_text, "-24 hours"));
  stats["selected_count"] = single_count(db, "SELECT COUNT(*) FROM chats WHERE selected = 1");
  stats["avg_delay"] = average_delay(db, now);
  stats["top_groups"] = top_groups(db, window(db, now_text, "-7 days"));
  stats["keyword_stats"] = keyword_stats(db);
  stats["keyword_details"] = keyword_details(db);
  // Sums the per-keyword totals, which include the keywords merged under "BUG".
  stats["total_messages"] =
      single_count(db, "SELECT COALESCE(SUM(alerts), 0) FROM alert_keyword_counts");
  // Two subqueries, so that each is one step along the detected_at index.
  auto range = db.prepare(
      "SELECT (SELECT MIN(detected_at) FROM occurrences), (SELECT MAX(detected_at) FROM "
      "occurrences)");
  range.step();
  stats["first_alert"] = text_or_null(range.optional_text(0));
  stats["last_alert"] = text_or_null(range.optional_text(1));
  Activity activity = hourly_activity(db, now);
  stats["activity"] = {{"labels", activity.labels}, {"values", activity.values}};
  stats["system_events"] = system_events(db);
  stats["chats"] = chats(db);
  return stats;
}

}  // namespace tarvix::dashboard
