#include "dashboard/alert_history.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "common/search_fold.h"
#include "dashboard/page_datetime.h"
#include "dashboard/page_links.h"
#include "store/occurrences.h"
#include "store/system_events.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;

// A walk along the time index reads rows at random, a scan in storage order; a walk through a
// tenth of the history costs about as much as reading it all.
constexpr std::int64_t FEW_MATCHES_FACTOR = 10;

constexpr const char* kHistoryColumns =
    "SELECT o.id, o.chat_id, o.message_id, o.chat_name, o.author, o.message, o.detected_at, "
    "o.keyword, o.message_link, o.message_date, o.delay_seconds, o.delivery_status, "
    "o.delivery_details, o.delivery_updated_at, c.username "
    "FROM occurrences o LEFT JOIN chats c ON c.chat_id = o.chat_id";

// How a search is applied: to each row as it is read (for the few rows a query already holds),
// or as the set of matching ids, gathered from the narrow search texts in one pass and either
// driving the query (`drive`: few matches) or only checked while walking the time index.
enum class Search { per_row, drive, check };

// "%" and "_" typed by the user still act as wildcards (LIKE); any other query is a plain
// substring of the folded text.
bool is_pattern(const HistoryFilter& filter) {
  return common::fold_for_search(filter.query).find_first_of("%_") != std::string::npos;
}

// `text` holds the query (?1).
std::string holds_query(const HistoryFilter& filter, const std::string& text) {
  return is_pattern(filter) ? text + " LIKE ?1" : "search_contains(" + text + ", ?1)";
}

// Share of the newest narrow texts looked at before choosing how to search.
constexpr int kSampledTexts = 512;

// The search index holds every run of three characters: a query of three characters or more is
// found through it, in the time it takes to read the lists of its runs. When those runs are in
// most texts (the query is in most of the newest ones), that costs more than one pass over every
// narrow text, which is then taken instead; a shorter query, or one with wildcards, takes it too.
bool use_index(store::Connection& db, const HistoryFilter& filter) {
  if (filter.query.empty() || is_pattern(filter)) return false;
  const std::string folded = common::fold_for_search(filter.query);
  const auto characters = std::count_if(folded.begin(), folded.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  });
  if (characters < 3) return false;
  auto sample = db.prepare(
      "SELECT COUNT(*), COALESCE(SUM(search_contains(text, ?1)), 0) FROM "
      "(SELECT text FROM occurrence_search ORDER BY id DESC LIMIT " +
      std::to_string(kSampledTexts) + ")");
  sample.bind(1, folded);
  sample.step();
  return sample.int64(1) * 4 < std::max<std::int64_t>(sample.int64(0), 1);
}

// The ids of the occurrences whose searchable text holds the query. The index is asked for the
// query as one quoted string (its quotes doubled), so that nothing typed acts as index syntax.
std::string matching_ids(const HistoryFilter& filter, bool indexed) {
  const std::string stored =
      indexed ? "SELECT rowid AS id FROM occurrence_search_index WHERE occurrence_search_index "
                "MATCH '\"' || replace(?1, '\"', '\"\"') || '\"'"
              : "SELECT id FROM occurrence_search WHERE " + holds_query(filter, "text");
  return "(" + stored + " UNION ALL SELECT id FROM occurrences WHERE search_text IS NULL AND " +
         holds_query(filter, "search_fold(message || char(10) || author || char(10) || keyword)") +
         ")";
}

bool only_searched(const HistoryFilter& filter) {
  return !filter.query.empty() && !filter.chat_id && filter.keyword.empty() &&
         filter.status.empty() && filter.period_days == 0;
}

// The search looks for the folded query in the folded message, author and keyword (the stored
// search_text, or the same folding done here for rows written by other tools). Numbered
// parameters: ?1 query (a LIKE pattern, or the folded text itself), ?2 chat, ?5 keyword,
// ?6 status, ?7 period start.
std::string filter_conditions(const HistoryFilter& filter, Search search, bool indexed = false) {
  std::string sql;
  if (!filter.query.empty()) {
    // Without the search index, a chat's rows are found through the (chat_id, message_id)
    // index; searching only those reads less than gathering the matches of the whole history.
    if (search == Search::per_row || (filter.chat_id && !indexed)) {
      sql += " AND " + holds_query(filter, "COALESCE(o.search_text, search_fold(o.message || "
                                           "char(10) || o.author || char(10) || o.keyword))");
    } else {
      sql += std::string(search == Search::drive ? " AND o.id IN " : " AND +o.id IN ") +
             matching_ids(filter, indexed);
    }
  }
  if (filter.chat_id) sql += " AND o.chat_id = ?2";
  if (!filter.keyword.empty()) sql += " AND o.keyword = ?5";
  if (!filter.status.empty()) sql += " AND o.delivery_status = ?6";
  if (filter.period_days > 0) sql += " AND o.detected_at >= datetime('now', ?7)";
  return sql;
}

void bind_filter(store::Statement& statement, const HistoryFilter& filter) {
  if (!filter.query.empty()) {
    const std::string folded = common::fold_for_search(filter.query);
    statement.bind(1, is_pattern(filter) ? "%" + folded + "%" : folded);
  }
  if (filter.chat_id) statement.bind(2, *filter.chat_id);
  if (!filter.keyword.empty()) statement.bind(5, filter.keyword);
  if (!filter.status.empty()) statement.bind(6, filter.status);
  if (filter.period_days > 0) {
    statement.bind(7, "-" + std::to_string(filter.period_days) + " days");
  }
}

json optional_value(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json optional_value(const std::optional<std::int64_t>& number) {
  return number ? json(*number) : json(nullptr);
}

std::string keyword_or_bug(const std::optional<std::string>& keyword) {
  return keyword && !keyword->empty() ? *keyword : "BUG";
}

json history_item(const store::Statement& row) {
  const std::int64_t chat_id = row.int64("chat_id");
  const std::int64_t message_id = row.int64("message_id");
  const auto username = row.optional_text("username");
  const auto message = row.optional_text("message");
  const auto chat_name = row.optional_text("chat_name");
  const auto keyword = row.optional_text("keyword");
  const auto details = row.optional_text("delivery_details");
  const auto link =
      resolved_message_link(row.optional_text("message_link"), chat_id, message_id, username);
  const std::string text =
      share_text(keyword.value_or(""), chat_name.value_or(""), message.value_or(""));

  json item = json::object();
  item["id"] = row.int64("id");
  item["chat_id"] = chat_id;
  item["message_id"] = message_id;
  item["chat_name"] = optional_value(chat_name);
  item["author"] = optional_value(row.optional_text("author"));
  item["message"] = optional_value(message);
  item["detected_at"] = optional_value(row.optional_text("detected_at"));
  item["keyword"] = optional_value(keyword);
  item["message_link"] = optional_value(link);
  item["message_date"] = optional_value(row.optional_text("message_date"));
  item["delay_seconds"] = optional_value(row.optional_int64("delay_seconds"));
  item["delivery_status"] = optional_value(row.optional_text("delivery_status"));
  item["delivery_details"] = optional_value(details);
  item["delivery_updated_at"] = optional_value(row.optional_text("delivery_updated_at"));
  item["username"] = optional_value(username);
  item["delivery_channels"] = delivery_channels(details.value_or(""));
  item["telegram_app_link"] = optional_value(telegram_app_link(chat_id, message_id, username));
  item["whatsapp_share_link"] = whatsapp_share_link(text, link);
  item["telegram_share_link"] = telegram_share_link(text, link);
  return item;
}

// Percent-decoding of one query-string component, "+" standing for a blank.
std::string decode_component(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
               hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::int64_t> read_integer(std::string_view text) {
  // from_chars takes a "-" but not a "+"; after a "+" only digits may follow.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

HistoryFilter history_filter(std::string_view q, std::string_view chat, std::string_view keyword,
                             std::string_view status, std::string_view period) {
  HistoryFilter filter{trimmed(q), read_integer(trimmed(chat)), trimmed(keyword), trimmed(status)};
  const auto& known = DELIVERY_STATUSES;
  if (std::find(known.begin(), known.end(), filter.status) == known.end()) filter.status.clear();
  const std::string days = trimmed(period);
  filter.period_days = days == "7" ? 7 : days == "30" ? 30 : 0;
  return filter;
}

int history_page(const std::optional<std::string>& page) {
  auto value = read_integer(trimmed(page.value_or("")));
  return value && *value > 1 && *value < 1'000'000 ? static_cast<int>(*value) : 1;
}

HistoryFilter filter_from_referer(const std::optional<std::string>& referer) {
  std::optional<std::string> q, chat, keyword, status, period;
  if (referer) {
    std::string_view address = *referer;
    address = address.substr(0, address.find('#'));
    auto mark = address.find('?');
    std::string_view rest = mark == std::string_view::npos ? "" : address.substr(mark + 1);
    while (!rest.empty()) {
      auto amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
      auto eq = pair.find('=');
      std::string name = decode_component(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? "" : decode_component(pair.substr(eq + 1));
      if (value.empty()) continue;
      if (name == "q" && !q) q = value;
      if (name == "chat" && !chat) chat = value;
      if (name == "palavra" && !keyword) keyword = value;
      if (name == "entrega" && !status) status = value;
      if (name == "periodo" && !period) period = value;
    }
  }
  return history_filter(q.value_or(""), chat.value_or(""), keyword.value_or(""),
                        status.value_or(""), period.value_or(""));
}

std::int64_t feed_after(const std::optional<std::string>& after) {
  auto value = read_integer(trimmed(after.value_or("")));
  return value && *value > 0 ? *value : 0;
}

namespace {

// The rows of one chat, counted in the (chat_id, message_id) index.
std::int64_t chat_rows(store::Connection& db, std::int64_t chat_id) {
  auto count = db.prepare("SELECT COUNT(*) FROM occurrences WHERE chat_id = ?1");
  count.bind(1, chat_id);
  count.step();
  return count.int64(0);
}

std::int64_t all_rows(store::Connection& db) {
  auto total = db.prepare("SELECT COALESCE(SUM(alerts), 0) FROM alert_keyword_counts");
  total.step();
  return total.int64(0);
}

// A chat's own rows, read through the chat index and sorted, can be fewer than the rows a walk
// along the time index reads to fill the page.
bool fewer_than_the_walk(store::Connection& db, const HistoryFilter& filter,
                         std::int64_t matching, std::int64_t offset) {
  return filter.chat_id &&
         chat_rows(db, *filter.chat_id) * matching < all_rows(db) * (offset + HISTORY_LIMIT);
}

}  // namespace

json alert_history(store::Connection& db, const HistoryFilter& filter, int page,
                   std::optional<std::int64_t> matching) {
  store::register_search_functions(db);
  const std::int64_t offset = static_cast<std::int64_t>(std::max(page, 1) - 1) * HISTORY_LIMIT;
  if (matching && offset >= *matching) return json::array();
  // Walking the time index reads every row on the way, matching or not, until the page is
  // filled: about (offset + 20) / matching of the history, at a random read per row. When that
  // share is large, reading the matches in storage order and keeping the newest costs less.
  // The unary "+" keeps the planner from walking the index for the order.
  const bool few_matches = matching && *matching < FEW_MATCHES_FACTOR * (offset + HISTORY_LIMIT);
  const char* order = few_matches || (matching && fewer_than_the_walk(db, filter, *matching, offset))
                          ? " ORDER BY +o.detected_at DESC, o.id DESC LIMIT "
                          : " ORDER BY o.detected_at DESC, o.id DESC LIMIT ";
  std::string sql = std::string(kHistoryColumns) + " WHERE 1" +
                    filter_conditions(filter, few_matches ? Search::drive : Search::check,
                                      use_index(db, filter)) +
                    order + std::to_string(HISTORY_LIMIT) + " OFFSET " + std::to_string(offset);
  auto rows = db.prepare(sql);
  bind_filter(rows, filter);
  json items = json::array();
  while (rows.step()) items.push_back(history_item(rows));
  return items;
}

std::int64_t history_count(store::Connection& db, const HistoryFilter& filter) {
  // Without a search, chat, status or period, the totals per keyword hold the answer.
  if (filter.query.empty() && !filter.chat_id && filter.status.empty() &&
      filter.period_days == 0) {
    auto total = db.prepare(
        "SELECT COALESCE(SUM(alerts), 0) FROM alert_keyword_counts WHERE ?1 = '' OR keyword = ?1");
    total.bind(1, filter.keyword);
    total.step();
    return total.int64(0);
  }
  store::register_search_functions(db);
  const bool indexed = use_index(db, filter);
  auto count = db.prepare(only_searched(filter)
                              ? "SELECT COUNT(*) FROM " + matching_ids(filter, indexed)
                              : "SELECT COUNT(*) FROM occurrences o WHERE 1" +
                                    filter_conditions(filter, Search::drive, indexed));
  bind_filter(count, filter);
  count.step();
  return count.int64(0);
}

HistoryPage counted_history(store::Connection& db, const HistoryFilter& filter, int page) {
  store::register_search_functions(db);
  const bool indexed = use_index(db, filter);
  if (!indexed && !only_searched(filter)) {
    const std::int64_t matching = history_count(db, filter);
    return HistoryPage{alert_history(db, filter, page, matching), matching};
  }
  // The query's matches are gathered once (the index is read once); the other filters, the
  // count and the page apply to them (?8).
  auto matches =
      db.prepare("SELECT json_group_array(id), COUNT(*) FROM " + matching_ids(filter, indexed));
  HistoryFilter query_only;
  query_only.query = filter.query;
  bind_filter(matches, query_only);
  matches.step();
  const std::string ids = matches.text(0);
  const std::int64_t candidates = matches.int64(1);
  HistoryFilter rest = filter;
  rest.query.clear();
  HistoryPage result{json::array(), candidates};
  if (!only_searched(filter)) {
    auto count = db.prepare(
        "SELECT COUNT(*) FROM occurrences o WHERE +o.id IN (SELECT value FROM json_each(?8))" +
        filter_conditions(rest, Search::check));
    bind_filter(count, rest);
    count.bind(8, ids);
    count.step();
    result.matching = count.int64(0);
  }
  const std::int64_t offset = static_cast<std::int64_t>(std::max(page, 1) - 1) * HISTORY_LIMIT;
  if (offset >= result.matching) return result;
  // The same choices as alert_history(), over the ids already found: reading them all when
  // they are few, else one chat's rows when they are fewer than the walk along the time index.
  const bool few_matches = candidates < FEW_MATCHES_FACTOR * (offset + HISTORY_LIMIT);
  const bool sort_found =
      few_matches || fewer_than_the_walk(db, filter, result.matching, offset);
  auto rows = db.prepare(
      std::string(kHistoryColumns) +
      (few_matches ? " WHERE o.id IN (SELECT value FROM json_each(?8))"
                   : " WHERE +o.id IN (SELECT value FROM json_each(?8))") +
      filter_conditions(rest, Search::check) +
      (sort_found ? " ORDER BY +o.detected_at DESC, o.id DESC LIMIT "
                  : " ORDER BY o.detected_at DESC, o.id DESC LIMIT ") +
      std::to_string(HISTORY_LIMIT) + " OFFSET " + std::to_string(offset));
  bind_filter(rows, rest);
  rows.bind(8, ids);
  while (rows.step()) result.items.push_back(history_item(rows));
  return result;
}

std::int64_t latest_occurrence_id(store::Connection& db) {
  auto row = db.prepare("SELECT COALESCE(MAX(id), 0) FROM occurrences");
  row.step();
  return row.int64(0);
}

void for_each_history_item(store::Connection& db, const HistoryFilter& filter,
                           const std::function<void(const json&)>& row) {
  store::register_search_functions(db);
  auto rows = db.prepare(std::string(kHistoryColumns) + " WHERE 1" +
                         filter_conditions(filter, Search::check, use_index(db, filter)) +
                         " ORDER BY o.detected_at DESC, o.id DESC");
  bind_filter(rows, filter);
  while (rows.step()) row(history_item(rows));
}

json recent_alerts(store::Connection& db, std::int64_t after, const HistoryFilter& filter,
                   common::TimePoint now) {
  // julianday() reads both stored forms (ISO 8601 with "T" and an offset, and SQLite's own UTC
  // text), so the window compares instants rather than texts. The index on the same expression
  // finds the few rows of the window; "+o.id" keeps the planner from walking the whole table in
  // id order instead (the few candidates are then sorted).
  std::string sql =
      "SELECT o.id, o.chat_id, o.message_id, o.chat_name, o.author, o.message, o.keyword, "
      "o.message_link, c.username "
      "FROM occurrences o LEFT JOIN chats c ON c.chat_id = o.chat_id "
      "WHERE +o.id > ?3 "
      "AND julianday(COALESCE(o.message_date, o.detected_at)) >= julianday(?4, '-5 minutes')" +
      filter_conditions(filter, Search::per_row) + " ORDER BY +o.id LIMIT " + std::to_string(FEED_LIMIT);
  store::register_search_functions(db);
  auto rows = db.prepare(sql);
  bind_filter(rows, filter);
  rows.bind(3, after);
  rows.bind(4, sqlite_utc(now));
  json alerts = json::array();
  while (rows.step()) {
    const std::int64_t chat_id = rows.int64("chat_id");
    const std::int64_t message_id = rows.int64("message_id");
    const auto keyword = rows.optional_text("keyword");
    const auto chat_name = rows.optional_text("chat_name");
    const auto message = rows.optional_text("message");
    const auto link = resolved_message_link(rows.optional_text("message_link"), chat_id,
                                            message_id, rows.optional_text("username"));
    // The share links too, so that a row the page adds live offers what a rendered row offers.
    const std::string text =
        share_text(keyword.value_or(""), chat_name.value_or(""), message.value_or(""));
    alerts.push_back({
        {"id", rows.int64("id")},
        {"keyword", keyword_or_bug(keyword)},
        {"chat_name", optional_value(chat_name)},
        {"author", optional_value(rows.optional_text("author"))},
        {"message", optional_value(message)},
        {"message_link", optional_value(link)},
        {"whatsapp_share_link", whatsapp_share_link(text, link)},
        {"telegram_share_link", telegram_share_link(text, link)},
    });
  }
  return json{{"alerts", alerts}};
}

std::optional<AlertTarget> find_alert_target(std::int64_t occurrence_id) {
  return store::read_transaction([&](store::Connection& db) -> std::optional<AlertTarget> {
    auto row = db.prepare(
        "SELECT o.chat_id, o.message_id, c.username FROM occurrences o "
        "LEFT JOIN chats c ON c.chat_id = o.chat_id WHERE o.id = ?");
    row.bind(1, occurrence_id);
    if (!row.step()) return std::nullopt;
    return AlertTarget{row.int64(0), row.int64(1), row.optional_text(2)};
  });
}

std::string deleted_alert_location(const std::optional<std::string>& referer) {
  static const std::string kNotice = "notice=Alerta%20exclu%C3%ADdo.";
  const std::string page = referer.value_or("");
  std::string_view address = page;
  address = address.substr(0, address.find('#'));
  // Only the path and query of the page are kept.
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) {
    auto path = address.find('/', scheme + 3);
    address = path == std::string_view::npos ? std::string_view("/") : address.substr(path);
  }
  if (address.empty() || address.front() != '/' || address.rfind("//", 0) == 0) {
    return "/?view=dashboard&" + kNotice + "#historico";
  }
  auto mark = address.find('?');
  std::string location(address.substr(0, mark));
  std::string query;
  std::string_view rest = mark == std::string_view::npos ? "" : address.substr(mark + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
    if (pair.empty() || pair.substr(0, pair.find('=')) == "notice") continue;
    query += std::string(pair) + "&";
  }
  return location + "?" + query + kNotice + "#historico";
}

void delete_occurrence(std::int64_t occurrence_id) {
  store::write_transaction([&](store::Connection& db) {
    db.execute("DELETE FROM occurrences WHERE id = ?", occurrence_id);
  });
}

std::int64_t clear_occurrences() {
  std::int64_t removed = store::write_transaction(
      [](store::Connection& db) { return store::delete_all_occurrences(db); });
  store::log_system_event("alertas", "Histórico limpo: " + std::to_string(removed) +
                                         " alerta(s) removido(s).");
  return removed;
}

}  // namespace tarvix::dashboard
