/*
 * Tests the alert history queries behind the dashboard: the paged newest-first list, the match
 * counts, the live feed, the parsing of filters and page numbers from request text, and deleting
 * or clearing alerts. Each test opens its own TestDatabase. It seeds rows either with fill, which
 * writes raw rows without folded search text, or with store::save_occurrence, which writes them
 * the way the monitor does. Reads run inside store::read_transaction. Several tests compare the
 * search index with its texts after each change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashboard/alert_history.h"
#include "page_fixture.h"
#include "store/occurrences.h"
#include "store/settings.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;
using test::at;
using test::fill;

// Reads page 1 of the history, building the filter from raw query and chat strings as a request
// would.
json history(const std::string& q, const std::string& chat) {
  return store::read_transaction(
      [&](store::Connection& db) { return alert_history(db, history_filter(q, chat)); });
}

// save_occurrence reports only success or failure, so tests use this to fetch the id of the row it
// just wrote.
std::int64_t latest() {
  return store::read_transaction([](store::Connection& db) { return latest_occurrence_id(db); });
}

// Throws when the search index disagrees with the texts it indexes.
void check_search_index() {
  // The insert names the table itself as its column, which is the search index's command form, so
  // no row is stored. It runs in a write transaction.
  store::write_transaction([](store::Connection& c) {
    c.exec("INSERT INTO occurrence_search_index (occurrence_search_index, rank) "
           "VALUES ('integrity-check', 1)");
  });
}

// Keeps list order, so comparisons check order as well as membership.
std::vector<std::int64_t> ids(const json& items) {
  std::vector<std::int64_t> out;
  for (const auto& item : items) out.push_back(item["id"]);
  return out;
}

TEST(AlertHistory, SearchesThreeColumnsAndFiltersByChat) {
  test::TestDatabase db;
  auto a = fill({.chat_id = -1001, .message_id = 1, .author = "Ana", .message = "Erro no PIX",
                 .detected_at = "2024-05-01 10:00:00", .keyword = "pix"});
  auto b = fill({.chat_id = -1002, .message_id = 2, .author = "erros S.A.", .message = "olá",
                 .detected_at = "2024-05-01 11:00:00", .keyword = "boleto"});
  auto c = fill({.chat_id = -1002, .message_id = 3, .author = "Bia", .message = "100% certo",
                 .detected_at = "2024-05-01 12:00:00", .keyword = "ERRO"});
  struct Case {
    std::string q, chat;
    std::vector<std::int64_t> expected;
  };
  // Rows are listed newest first: c, b, a. erro matches a through its message, b through its
  // author and c through its keyword. 0_% finds only c, whose message has a 0, any one character,
  // then more text. A chat value that does not parse as a 64-bit integer, such as +-1002 or one
  // too large, is dropped, and every row is returned.
  const Case cases[] = {
      {"", "", {c, b, a}},
      {"  erro ", "", {c, b, a}},  // trimmed, ASCII case ignored, any of the three columns
      {"%", "", {c, b, a}},        // typed wildcards stay wildcards
      {"0_%", "", {c}},
      {"pix", "-1001", {a}},
      {"", " -1002 ", {c, b}},
      {"", "abc", {c, b, a}},  // not an integer: ignored
      {"", "+-1002", {c, b, a}},
      {"", "99999999999999999999", {c, b, a}},
      {"nada", "", {}},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(ids(history(t.q, t.chat)), t.expected) << "q=" << t.q << " chat=" << t.chat;
  }
}

TEST(AlertHistory, SearchIgnoresCaseOfEveryLetterAndAccents) {
  test::TestDatabase db;
  // One row written by the monitor (folded text stored), one by another tool (folded on the fly).
  store::NewOccurrence stored;
  stored.chat_id = -1001;
  stored.message_id = 1;
  stored.author = "Loja";
  stored.message = "Tênis GRÁTIS na Straße";
  stored.keyword = "grátis";
  ASSERT_TRUE(store::save_occurrence(stored));
  const std::int64_t first = latest();
  // The 2030 detection time keeps this row ahead of the monitor's row in newest-first order.
  const std::int64_t second = fill({.chat_id = -1002, .message_id = 2, .author = "ÁLVARO",
                                    .message = "tênis grátis também",
                                    .detected_at = "2030-01-01 00:00:00", .keyword = "TÊNIS"});
  const std::vector<std::int64_t> both = {second, first};
  struct Case {
    std::string q;
    std::vector<std::int64_t> expected;
  };
  // strasse finds only the first row, so ß folds to ss. álvaro and alvaro both find the second row
  // through its author ÁLVARO. grátis também appears only in the second message.
  const Case cases[] = {
      {"GRÁTIS", both}, {"gratis", both}, {"GRATIS", both},  {"Grátis", both},
      {"TÊNIS", both},  {"tenis", both},  {"strasse", {first}}, {"álvaro", {second}},
      {"alvaro", {second}}, {"grátis também", {second}}, {"gratuito", {}},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(ids(history(t.q, "")), t.expected) << "q=" << t.q;
  }
}

// Searches read the narrow copy of the folded texts: it follows deletions, and rows that another
// tool wrote without a folded text are found before and after it is filled in.
TEST(AlertHistory, SearchCopyFollowsDeletionsAndLateFolding) {
  test::TestDatabase db;
  store::NewOccurrence stored;
  stored.chat_id = -1001;
  stored.message_id = 1;
  stored.message = "Grátis hoje";
  ASSERT_TRUE(store::save_occurrence(stored));
  const std::int64_t kept = latest();
  stored.message_id = 2;
  ASSERT_TRUE(store::save_occurrence(stored));
  const std::int64_t deleted = latest();
  // Written by fill, so this row has no folded search text yet.
  const std::int64_t raw = fill({.chat_id = -1002, .message_id = 3, .message = "GRATIS amanhã"});
  auto found = [](const std::string& q, const std::string& chat = "") {
    return store::read_transaction([&](store::Connection& c) {
      const HistoryFilter filter = history_filter(q, chat);
      // Runs the count and the page with one filter in one transaction, so the two can be
      // compared.
      return std::pair{history_count(c, filter), ids(alert_history(c, filter))};
    });
  };
  EXPECT_EQ(found("gratis"), (std::pair{std::int64_t{3}, std::vector{deleted, kept, raw}}));
  // The deleted row must leave the search copy too, or the count would stay at 3.
  delete_occurrence(deleted);
  EXPECT_EQ(found("gratis"), (std::pair{std::int64_t{2}, std::vector{kept, raw}}));
  // Filling in raw's folded text must leave every result unchanged. grat_s shows that _ still
  // matches any single character.
  store::write_transaction([](store::Connection& c) { store::fill_missing_search_text(c); });
  for (const char* q : {"gratis", "GRÁTIS", "grat_s"}) {
    EXPECT_EQ(found(q), (std::pair{std::int64_t{2}, std::vector{kept, raw}})) << q;
  }
  // amanha matches raw's amanhã only under its own chat, -1002.
  EXPECT_EQ(found("amanha", "-1002"), (std::pair{std::int64_t{1}, std::vector{raw}}));
  EXPECT_EQ(found("amanha", "-1001"), (std::pair{std::int64_t{0}, std::vector<std::int64_t>{}}));
  EXPECT_NO_THROW(check_search_index());
}

// Whatever the user types is looked for as plain text: quotes and the words of the index's own
// query language included, texts too short for the index, and texts in most alerts (which are
// looked for without the index).
TEST(AlertHistory, SearchTakesTypedTextLiterally) {
  test::TestDatabase db;
  store::NewOccurrence stored;
  stored.chat_id = -1001;
  // Reuses one NewOccurrence, changing only the message id, message and keyword, so every row is
  // in chat -1001.
  auto save = [&](std::int64_t message_id, const std::string& message, const char* keyword) {
    stored.message_id = message_id;
    stored.message = message;
    stored.keyword = keyword;
    EXPECT_TRUE(store::save_occurrence(stored));
    return latest();
  };
  std::vector<std::int64_t> others;
  // Inserting at the front keeps others newest first, the history's own order.
  for (int i = 0; i < 8; ++i) others.insert(others.begin(), save(10 + i, "nada a ver", "boleto"));
  const std::int64_t quoted = save(1, "Diga \"sim\" AND já* (NEAR)", "pix");
  const std::int64_t plain = save(2, "sim ou não", "pix");
  struct Case {
    std::string q;
    std::vector<std::int64_t> expected;
  };
  // Quotes, AND, NEAR and * are matched as plain characters. An unbalanced quote or NEAR( must not
  // raise an error. ão is only two characters. x is found in both pix rows through the keyword.
  // sim ou nao finds não with the accent folded. nada a ver matches the eight other rows, most of
  // the table.
  const Case cases[] = {
      {"\"sim\"", {quoted}}, {"\"sim", {quoted}},     {"sim", {plain, quoted}},
      {"AND já*", {quoted}}, {"ja* (near)", {quoted}}, {"NEAR(sim", {}},
      {"ão", {plain}},       {"x", {plain, quoted}},   {"sim ou nao", {plain}},
      {"nada a ver", others},
  };
  for (const auto& t : cases) {
    // Every row is in chat -1001, so the same results are expected with and without the chat
    // filter.
    for (const char* chat : {"", "-1001"}) {
      store::read_transaction([&](store::Connection& c) {
        const HistoryFilter filter = history_filter(t.q, chat);
        const HistoryPage page = counted_history(c, filter, 1);
        EXPECT_EQ(ids(page.items), t.expected) << "q=" << t.q << " chat=" << chat;
        // At most nine rows match, which fits on one page of 20, so the page's match count equals
        // the expected list's size.
        EXPECT_EQ(page.matching, static_cast<std::int64_t>(t.expected.size())) << t.q;
        EXPECT_EQ(history_count(c, filter), page.matching) << t.q;
      });
    }
  }
}

TEST(AlertHistory, PagesCountAndNarrowingFilters) {
  test::TestDatabase db;
  std::vector<std::int64_t> all;  // newest first
  const char* statuses[] = {"delivered", "partial", "failed"};
  // Row i is detected 45 - i days ago plus 12 hours, so row 44 is 12 hours old and row 0 is 44.5
  // days old. The half day keeps every row away from a period boundary. Keywords alternate with
  // odd i, and statuses cycle with i % 3.
  for (int i = 0; i < 45; ++i) {
    all.insert(all.begin(),
               store::write_transaction([&](store::Connection& c) {
                 c.execute("INSERT INTO occurrences (chat_id, message_id, chat_name, author, "
                           "message, keyword, delivery_status, detected_at) VALUES "
                           "(-1001, ?, 'G', 'A', 'm', ?, ?, datetime('now', ?, '+12 hours'))",
                           i, i % 2 ? "pix" : "boleto", statuses[i % 3],
                           "-" + std::to_string(45 - i) + " days");
                 return c.last_insert_rowid();
               }));
  }
  auto page_of = [](const HistoryFilter& filter, int page) {
    return store::read_transaction(
        [&](store::Connection& c) { return ids(alert_history(c, filter, page)); });
  };
  auto count_of = [](const HistoryFilter& filter) {
    return store::read_transaction([&](store::Connection& c) { return history_count(c, filter); });
  };
  const HistoryFilter everything = history_filter("", "");
  // Pages hold 20 rows: page 3 has the last 5 of 45, and page 4 is empty.
  EXPECT_EQ(page_of(everything, 1), std::vector<std::int64_t>(all.begin(), all.begin() + 20));
  EXPECT_EQ(page_of(everything, 3), std::vector<std::int64_t>(all.begin() + 40, all.end()));
  EXPECT_TRUE(page_of(everything, 4).empty());
  EXPECT_EQ(count_of(everything), 45);

  struct Case {
    std::string keyword, status, period;
    std::int64_t expected;
  };
  // Odd i gives 22 pix rows and 23 boleto. Keyword matching is exact, so Pix finds none. i % 3 ==
  // 1 gives 15 partial rows, and an unknown status is ignored. Period 7 keeps i from 38 to 44.
  // pix, failed and 30 days need odd i, i % 3 == 2 and i of at least 15, which gives 17, 23, 29,
  // 35 and 41.
  const Case cases[] = {
      {"pix", "", "", 22},       {"boleto", "", "", 23},   {"Pix", "", "", 0},
      {"", "partial", "", 15},   {"", "bogus", "", 45},    {"", "", "7", 7},
      {"", "", "30", 30},        {"", "", "365", 45},      {"pix", "failed", "30", 5},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(count_of(history_filter("", "", t.keyword, t.status, t.period)), t.expected)
        << t.keyword << "/" << t.status << "/" << t.period;
  }
  // Missing, non-numeric or negative page text falls back to page 1, and surrounding spaces are
  // ignored.
  EXPECT_EQ(history_page(std::nullopt), 1);
  EXPECT_EQ(history_page("abc"), 1);
  EXPECT_EQ(history_page("-3"), 1);
  EXPECT_EQ(history_page(" 3 "), 3);
  // The feed polled from a filtered page keeps that page's filters.
  const HistoryFilter from_page =
      filter_from_referer("http://127.0.0.1:8765/?palavra=pix&entrega=failed&periodo=30#historico");
  EXPECT_EQ(from_page.keyword, "pix");
  EXPECT_EQ(from_page.status, "failed");
  EXPECT_EQ(from_page.period_days, 30);
}

// Knowing the match count lets the history choose how to find a page (walk the time index, or
// read the matches once and keep the newest); the page is the same either way.
TEST(AlertHistory, KnownMatchCountGivesTheSamePages) {
  test::TestDatabase db;
  store::write_transaction([](store::Connection& c) {
    // Offsets come from (i * 37) % 101, so 300 rows share only 101 distinct times and many tie.
    // raro is every 50th row, six in all, and chat -1001 holds the 100 rows with i % 3 == 0.
    for (int i = 0; i < 300; ++i) {
      // Detection times out of id order, many of them shared.
      c.execute("INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, "
                "keyword, detected_at) VALUES (?, ?, 'G', 'A', ?, 'pix', "
                "datetime('2024-05-01 12:00:00', ?))",
                i % 3 == 0 ? -1001 : -1002, i, i % 50 == 0 ? "raro" : "comum",
                "-" + std::to_string((i * 37) % 101) + " hours");
    }
  });
  const HistoryFilter filters[] = {history_filter("", ""), history_filter("raro", ""),
                                   history_filter("comum", "-1001"), history_filter("nada", ""),
                                   history_filter("", "-1002"), history_filter("c_mum", ""),
                                   history_filter("comum", "", "pix")};
  for (const HistoryFilter& filter : filters) {
    store::read_transaction([&](store::Connection& c) {
      const std::int64_t count = history_count(c, filter);
      // Sixteen pages of 20 cover the 300 rows, with one empty page to spare.
      for (int page = 1; page <= 16; ++page) {
        const json walked = alert_history(c, filter, page);
        EXPECT_EQ(ids(alert_history(c, filter, page, count)), ids(walked))
            << filter.query << " " << page;
        // The page and its count in one go, as the main page asks for them.
        const HistoryPage together = counted_history(c, filter, page);
        EXPECT_EQ(together.matching, count) << filter.query;
        EXPECT_EQ(ids(together.items), ids(walked)) << filter.query << " " << page;
        // With count 6, page 1 holds 6 items and page 2 none. With 300, page 15 holds 20 and page
        // 16 none.
        EXPECT_EQ(walked.size(), std::min<std::int64_t>(20, std::max<std::int64_t>(
                                                                0, count - (page - 1) * 20)));
      }
    });
  }
}

TEST(AlertHistory, ItemsCarryColumnsUsernameAndDerivedFields) {
  test::TestDatabase db;
  // The seeded username canal is what the message link and app link are built from.
  test::seed_chat(-1001234567890, "Canal", true, "canal");
  fill({.chat_id = -1001234567890, .message_id = 55, .chat_name = "Canal", .message = "m",
        .detected_at = "2024-05-01 10:00:00", .keyword = "",
        .delivery_status = "partial",
        .delivery_details = R"({"bot": "failed", "desktop": "delivered"})"});
  fill({.chat_id = -4001, .message_id = 7, .detected_at = "2024-05-01 09:00:00",
        .delivery_details = "{broken"});  // basic group, not listed in chats
  // The listed chat's row was detected at 10:00, an hour after the other, so it comes first.
  json items = history("", "");
  ASSERT_EQ(items.size(), 2u);

  const json& listed = items[0];
  EXPECT_EQ(listed["username"], "canal");
  EXPECT_EQ(listed["keyword"], "");
  EXPECT_EQ(listed["delivery_status"], "partial");
  // Only the delivered channel is named, and the failed bot is left out.
  EXPECT_EQ(listed["delivery_channels"], "Computador");
  EXPECT_EQ(listed["message_link"], "https://t.me/canal/55");
  EXPECT_EQ(listed["telegram_app_link"], "tg://resolve?domain=canal&post=55");
  EXPECT_EQ(listed["whatsapp_share_link"],
            "https://wa.me/?text=%F0%9F%9A%A8%20Alerta%20do%20Tarvix%0ABUG%20em%20Canal%0A%0Am"
            "%0A%0Ahttps%3A//t.me/canal/55");
  for (const char* column :
       {"chat_id", "message_id", "chat_name", "author", "message", "detected_at", "message_date",
        "delay_seconds", "delivery_details", "delivery_updated_at"}) {
    EXPECT_TRUE(listed.contains(column)) << column;
  }

  // With no username and no chats row, no link can be built, and the broken details name no
  // channel. The share link still exists, with an empty url.
  const json& unlisted = items[1];
  EXPECT_TRUE(unlisted["username"].is_null());
  EXPECT_EQ(unlisted["delivery_channels"], "");
  EXPECT_TRUE(unlisted["message_link"].is_null());
  EXPECT_TRUE(unlisted["telegram_app_link"].is_null());
  EXPECT_EQ(unlisted["telegram_share_link"].get<std::string>().rfind(
                "https://t.me/share/url?url=&text=", 0),
            0u);
}

TEST(AlertHistory, KeepsTheTwentyNewest) {
  test::TestDatabase db;
  // Rows 1 to 25 are detected one minute apart, so the newest twenty are message ids 25 down to 6.
  for (int i = 1; i <= 25; ++i) {
    char detected[32];
    std::snprintf(detected, sizeof detected, "2024-05-01 10:%02d:00", i);
    fill({.message_id = i, .detected_at = detected});
  }
  json items = history("", "");
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items.front()["message_id"], 25);
  EXPECT_EQ(items.back()["message_id"], 6);
}

// Fixes now at 12:00 UTC, so the live window does not depend on the real clock.
json feed(std::int64_t after, const HistoryFilter& filter) {
  return store::read_transaction([&](store::Connection& db) {
    return recent_alerts(db, after, filter, at("2024-05-01T12:00:00Z"));
  });
}

TEST(RecentAlerts, WindowOnMessageDateOrDetectionTimeAsInstants) {
  test::TestDatabase db;
  // Caught up now, but posted ten minutes ago: not a live alert.
  fill({.message_id = 1, .detected_at = "2024-05-01 12:00:00",
        .message_date = "2024-05-01T11:50:00+00:00"});
  auto posted_recently = fill({.message_id = 2, .detected_at = "2024-05-01 12:00:00",
                               .message_date = "2024-05-01T11:58:00+00:00"});
  // The same instant written with another offset.
  auto other_offset = fill({.message_id = 3, .detected_at = "2024-05-01 12:00:00",
                            .message_date = "2024-05-01T08:56:00-03:00"});
  auto no_date = fill({.message_id = 4, .detected_at = "2024-05-01 11:55:00"});
  fill({.message_id = 5, .detected_at = "2024-05-01 11:54:59"});
  fill({.message_id = 6, .detected_at = "2024-05-01 12:00:00",
        .message_date = "2024-05-01T11:50:00.000001Z"});

  // The window runs from 11:55:00 inclusive up to 12:00. message_date is used when present,
  // otherwise detected_at. Offsets are compared as instants, so 08:56-03:00 counts as 11:56 UTC.
  // 11:54:59 and one microsecond after 11:50 fall outside.
  json alerts = feed(0, {})["alerts"];
  EXPECT_EQ(ids(alerts), (std::vector<std::int64_t>{posted_recently, other_offset, no_date}));
  EXPECT_EQ(alerts[0]["keyword"], "erro");
  // With no stored link, the link is built from the chat id: -1001234567890 gives /c/1234567890,
  // followed by message id 2.
  EXPECT_EQ(alerts[0]["message_link"], "https://t.me/c/1234567890/2");
  for (const char* member : {"id", "keyword", "chat_name", "author", "message", "message_link"}) {
    EXPECT_TRUE(alerts[0].contains(member)) << member;
  }
  // The share links of the same alert in the history, for rows the page adds live.
  const json item = history("", "")[2];
  ASSERT_EQ(item["id"], posted_recently);
  for (const char* member : {"whatsapp_share_link", "telegram_share_link"}) {
    EXPECT_EQ(alerts[0][member], item[member]) << member;
  }
  // The six members checked above plus the two share links make eight.
  EXPECT_EQ(alerts[0].size(), 8u);
  // The after argument excludes ids up to and including posted_recently.
  EXPECT_EQ(ids(feed(posted_recently, {})["alerts"]),
            (std::vector<std::int64_t>{other_offset, no_date}));
}

TEST(RecentAlerts, AfterAndFiltersFromTheReferer) {
  EXPECT_EQ(feed_after(std::nullopt), 0);
  EXPECT_EQ(feed_after("-5"), 0);
  EXPECT_EQ(feed_after("abc"), 0);
  EXPECT_EQ(feed_after(" 42 "), 42);
  EXPECT_EQ(feed_after("4.5"), 0);

  // The first q wins, and its + and %20 decode to spaces before trimming. An empty chat value
  // carries no chat id.
  auto filter = filter_from_referer("http://127.0.0.1:8765/?view=dashboard&q=+erro%20x&q=b&chat=");
  EXPECT_EQ(filter.query, "erro x");
  EXPECT_FALSE(filter.chat_id);
  // The empty chat value is passed over for the later -100123, and the #top fragment is ignored.
  filter = filter_from_referer("http://127.0.0.1:8765/?chat=&chat=-100123#top");
  EXPECT_EQ(filter.chat_id, -100123);
  filter = filter_from_referer("http://127.0.0.1:8765/?chat=abc");
  EXPECT_FALSE(filter.chat_id);
  EXPECT_EQ(filter_from_referer(std::nullopt).query, "");

  test::TestDatabase db;
  fill({.message_id = 1, .author = "x", .message = "um erro", .detected_at = "2024-05-01 12:00:00",
        .keyword = "a"});
  auto other = fill({.message_id = 2, .message = "ok", .detected_at = "2024-05-01 12:00:00",
                     .keyword = "b"});
  EXPECT_EQ(feed(0, filter_from_referer("http://h/?q=erro"))["alerts"].size(), 1u);
  // feed_after of -5 is 0, so the feed starts from the beginning. q=OK matches the message ok
  // regardless of case.
  EXPECT_EQ(ids(feed(feed_after("-5"), filter_from_referer("http://h/?q=OK"))["alerts"]),
            std::vector<std::int64_t>{other});
}

TEST(RecentAlerts, OldestFirstAtMostTwenty) {
  test::TestDatabase db;
  // All 23 rows are inside the window, one minute before the fixed now.
  for (int i = 1; i <= 23; ++i) fill({.message_id = i, .detected_at = "2024-05-01 11:59:00"});
  json alerts = feed(0, {})["alerts"];
  ASSERT_EQ(alerts.size(), 20u);
  // The feed is oldest first and capped at 20. Asking again after the last returned id yields the
  // remaining 3.
  EXPECT_EQ(alerts.front()["id"], 1);
  EXPECT_EQ(feed(alerts.back()["id"], {})["alerts"].size(), 3u);
}

TEST(AlertActions, DeleteAndClear) {
  test::TestDatabase db;
  auto a = fill({.message_id = 1});
  fill({.message_id = 2});
  // Rows as the monitor writes them, indexed for searching.
  store::NewOccurrence stored;
  stored.message = "Pix grátis";
  stored.keyword = "pix";
  for (std::int64_t message_id : {3, 4}) {
    stored.message_id = message_id;
    ASSERT_TRUE(store::save_occurrence(stored));
  }
  // Removes one fill row and one monitor row, which is also in the search index. An unknown id
  // changes nothing.
  delete_occurrence(a);
  delete_occurrence(latest());
  delete_occurrence(9999);  // silent
  EXPECT_EQ(ids(history("", "")).size(), 2u);
  // Only message 3 still carries the indexed text grátis.
  EXPECT_EQ(ids(history("gratis", "")).size(), 1u);
  EXPECT_NO_THROW(check_search_index());

  auto triggers = [] {
    return store::read_transaction([](store::Connection& c) {
      std::vector<std::string> out;
      auto rows = c.prepare("SELECT name || ': ' || sql FROM sqlite_master "
                            "WHERE type = 'trigger' ORDER BY name");
      while (rows.step()) out.push_back(rows.text(0));
      return out;
    });
  };
  // A snapshot taken before clearing, compared with the triggers after it.
  const auto kept_triggers = triggers();
  EXPECT_EQ(clear_occurrences(), 2);
  // Each call returns the number of rows removed: 2, then 0 on an empty history.
  EXPECT_EQ(clear_occurrences(), 0);
  EXPECT_TRUE(history("", "").empty());
  EXPECT_NO_THROW(check_search_index());
  // What follows the history (totals, search copy and index) is empty and follows it again.
  EXPECT_EQ(triggers(), kept_triggers);
  store::read_transaction([](store::Connection& c) {
    for (const char* table : {"alert_hour_counts", "alert_keyword_counts", "occurrence_search"}) {
      auto rows = c.prepare(std::string("SELECT COUNT(*) FROM ") + table);
      rows.step();
      EXPECT_EQ(rows.int64(0), 0) << table;
    }
  });
  // A new monitor row after the clear must be searchable and counted by keyword again.
  stored.message_id = 5;
  ASSERT_TRUE(store::save_occurrence(stored));
  EXPECT_EQ(ids(history("gratis", "")), std::vector<std::int64_t>{latest()});
  store::read_transaction([](store::Connection& c) {
    EXPECT_EQ(history_count(c, history_filter("", "", "pix")), 1);
  });
  EXPECT_NO_THROW(check_search_index());
  auto messages = store::read_transaction([](store::Connection& c) {
    std::vector<std::string> out;
    auto rows = c.prepare("SELECT event_type || ': ' || message FROM system_events ORDER BY id");
    while (rows.step()) out.push_back(rows.text(0));
    return out;
  });
  // Each clear logs one alertas event with its count, including the one that removed nothing.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "alertas: Histórico limpo: 2 alerta(s) removido(s).",
                          "alertas: Histórico limpo: 0 alerta(s) removido(s)."}));
}

}  // namespace
}  // namespace tarvix::dashboard
