/*
 * Checks page_statistics and hourly_activity against a test database at a fixed moment, 14:30 UTC
 * on 1 May 2024. Each test creates its own TestDatabase, usually sets a TimeZone, fills alert rows
 * through the fixture's fill helper and reads the figures inside a read transaction. The expected
 * values pin down the 24-hour and 7-day windows, the twelve local hourly buckets, how the average
 * delay rounds, and how groups, keywords, events and chats are ordered.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "dashboard/statistics.h"
#include "page_fixture.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;
using test::at;
using test::fill;

// 11:30 local time on a computer three hours behind UTC.
const common::TimePoint kNow = at("2024-05-01T14:30:00Z");

// Runs page_statistics inside a read transaction at kNow. Each caller creates its TestDatabase
// before calling it.
json statistics() {
  return store::read_transaction(
      [](store::Connection& db) { return page_statistics(db, kNow); });
}

TEST(PageStatistics, EmptyDatabase) {
  test::TestDatabase db;
  test::TimeZone zone("UTC+3");
  json stats = statistics();
  for (const char* list : {"top_groups", "keyword_stats", "keyword_details", "system_events",
                           "chats"}) {
    EXPECT_EQ(stats[list], json::array()) << list;
  }
  for (const char* count : {"alerts_24h", "selected_count", "avg_delay", "total_messages"}) {
    EXPECT_EQ(stats[count], 0) << count;
  }
  EXPECT_TRUE(stats["first_alert"].is_null());
  EXPECT_TRUE(stats["last_alert"].is_null());
  // With local time at 11:30, the twelve labels end at the current hour, 11:00, and start eleven
  // hours earlier, and every value is zero.
  EXPECT_EQ(stats["activity"]["labels"],
            json({"00:00", "01:00", "02:00", "03:00", "04:00", "05:00", "06:00", "07:00", "08:00",
                  "09:00", "10:00", "11:00"}));
  EXPECT_EQ(stats["activity"]["values"], json(std::vector<int>(12, 0)));
}

TEST(PageStatistics, ActivityBucketsByLocalHour) {
  test::TestDatabase db;
  test::TimeZone zone("UTC+3");
  fill({.message_id = 1, .detected_at = "2024-05-01 13:59:00"});  // 10:59 local
  fill({.message_id = 2, .detected_at = "2024-05-01 14:00:00"});  // 11:00 local
  fill({.message_id = 3, .detected_at = "2024-05-01 03:00:00"});  // 00:00, the first point
  fill({.message_id = 4, .detected_at = "2024-05-01 02:45:00"});  // 23:45 the day before
  fill({.message_id = 5, .detected_at = "2024-04-29 10:00:00"});
  json stats = statistics();
  // The 23:45 row falls before the first bucket but inside the last 24 hours, which start at 14:30
  // UTC the day before. So alerts_24h is 4 while the activity sums to 3, and the 29 April row
  // counts only toward the totals and the first alert.
  EXPECT_EQ(stats["activity"]["values"], json({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(stats["alerts_24h"], 4);
  EXPECT_EQ(stats["total_messages"], 5);
  EXPECT_EQ(stats["first_alert"], "2024-04-29 10:00:00");
  EXPECT_EQ(stats["last_alert"], "2024-05-01 14:00:00");
}

TEST(PageStatistics, ActivityLabelsStepInWallClockHours) {
  test::TestDatabase db;
  test::TimeZone zone("UTC-5:30");  // a zone with half-hour offset: labels stay on the hour
  // One UTC hour, two local hours.
  fill({.message_id = 1, .detected_at = "2024-04-30 23:20:00"});  // 04:50 local
  fill({.message_id = 2, .detected_at = "2024-04-30 23:40:00"});  // 05:10 local
  fill({.message_id = 3, .detected_at = "2024-04-30 12:20:00"});  // 17:50 local: before 18:00
  store::read_transaction([](store::Connection& c) {
    // At 05:40 local time the twelve buckets run from 18:00 to 05:00, so only rows from 18:00
    // local onward are counted.
    Activity activity = hourly_activity(c, at("2024-05-01T00:10:00Z"));  // 05:40 local
    EXPECT_EQ(activity.labels.front(), "18:00");
    EXPECT_EQ(activity.labels.back(), "05:00");
    EXPECT_EQ(activity.values, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
  });
}

TEST(PageStatistics, AverageDelayRoundsHalvesAwayFromZeroAndSkipsOutliers) {
  struct Case {
    std::vector<std::int64_t> delays;
    std::int64_t average;
  };
  // Halves round up, so 1.5 gives 2, 2.5 gives 3 and 49.5 gives 50. Meanwhile 4/3 gives 1, and no
  // rows at all gives 0.
  const Case cases[] = {{{1, 2}, 2}, {{2, 3}, 3}, {{1, 1, 2}, 1}, {{0, 99}, 50}, {{}, 0}};
  for (const auto& c : cases) {
    test::TestDatabase db;
    std::int64_t id = 0;
    for (auto delay : c.delays) {
      // Rows alternate between delivered and partial status, and both kinds count toward the
      // average.
      fill({.message_id = ++id, .detected_at = "2024-04-30 12:00:00", .delay_seconds = delay,
            .delivery_status = id % 2 ? "delivered" : "partial"});
    }
    // Never counted: out of range, still pending, older than 7 days, no delay.
    fill({.message_id = 100, .detected_at = "2024-05-01 12:00:00", .delay_seconds = 100,
          .delivery_status = "delivered"});
    fill({.message_id = 101, .detected_at = "2024-05-01 12:00:00", .delay_seconds = -1,
          .delivery_status = "failed"});
    fill({.message_id = 102, .detected_at = "2024-05-01 12:00:00", .delay_seconds = 90,
          .delivery_status = "pending"});
    fill({.message_id = 103, .detected_at = "2024-04-20 12:00:00", .delay_seconds = 90,
          .delivery_status = "delivered"});
    fill({.message_id = 104, .detected_at = "2024-05-01 12:00:00", .delivery_status = "failed"});
    EXPECT_EQ(statistics()["avg_delay"], c.average) << ::testing::PrintToString(c.delays);
  }
}

// The 24-hour and 7-day windows start at the second (14:30:00, the current time of day), in the
// middle of an hour: of that hour only the alerts at or after the start count.
TEST(PageStatistics, WindowsStartAtTheirFirstSecond) {
  test::TestDatabase db;
  struct Row {
    const char* detected_at;
    std::int64_t chat_id;
  };
  // Rows 2 to 5 fall in the 24-hour window. Rows 1 to 5 and 7 to 9 fall in the 7-day window, which
  // starts at 14:30:00 on 24 April.
  const Row rows[] = {
      {"2024-04-30 14:29:59", -1001}, {"2024-04-30 14:30:00", -1001},
      {"2024-04-30 14:59:59", -1002}, {"2024-04-30 15:00:00", -1002},
      {"2024-05-01 14:29:00", -1002}, {"2024-04-24 14:29:59", -1003},
      {"2024-04-24 14:30:00", -1003}, {"2024-04-24 14:45:00", -1003},
      {"2024-04-24 14:50:00", -1003}, {"2024-04-24 13:00:00", -1004},
  };
  std::int64_t id = 0;
  for (const auto& row : rows) {
    fill({.chat_id = row.chat_id, .message_id = ++id, .chat_name = std::to_string(row.chat_id),
          .detected_at = row.detected_at, .delay_seconds = id, .delivery_status = "delivered"});
  }
  json stats = statistics();
  EXPECT_EQ(stats["alerts_24h"], 4);
  EXPECT_EQ(stats["total_messages"], 10);
  std::map<std::string, std::int64_t> groups;
  for (const auto& g : stats["top_groups"]) groups[g["chat_name"]] = g["total"];
  // Top groups use the 7-day window, so -1003 keeps only its three rows from 14:30 onward and
  // -1004 is left out entirely.
  EXPECT_EQ(groups,
            (std::map<std::string, std::int64_t>{{"-1001", 2}, {"-1002", 3}, {"-1003", 3}}));
  // The delay of each row is its number; rows 6 and 10 are older than the week: 39 / 8 = 4.875.
  EXPECT_EQ(stats["avg_delay"], 5);
}

TEST(PageStatistics, GroupsKeywordsEventsAndChats) {
  test::TestDatabase db;
  test::TimeZone zone("UTC+3");
  fill({.chat_id = -1001, .message_id = 1, .chat_name = "Vendas", .keyword = "Pix"});
  fill({.chat_id = -1001, .message_id = 2, .chat_name = "Vendas", .keyword = ""});
  fill({.chat_id = -1001, .message_id = 3, .chat_name = "Vendas VIP", .keyword = "pix"});
  fill({.chat_id = -1002, .message_id = 4, .chat_name = "Suporte",
        .detected_at = "2024-05-01 13:00:00", .keyword = "BUG"});
  fill({.chat_id = -1003, .message_id = 5, .chat_name = "Antigo",
        .detected_at = "2024-04-01 12:00:00", .keyword = "Pix"});
  fill({.chat_id = -1003, .message_id = 6, .chat_name = "Antigo",
        .detected_at = "2024-04-01 11:00:00", .keyword = "Pix"});
  json stats = statistics();

  // Last 7 days, by chat id and name together.
  json groups = stats["top_groups"];
  ASSERT_EQ(groups.size(), 3u);
  // The Antigo rows fall outside the week, and Vendas and Vendas VIP stay apart even though they
  // share an id. The largest total comes first.
  EXPECT_EQ(groups[0], json({{"chat_name", "Vendas"}, {"total", 2}}));

  // All time, empty keyword under "BUG", case-sensitive.
  json keywords = stats["keyword_stats"];
  ASSERT_EQ(keywords.size(), 3u);
  // Pix also counts its two old rows. BUG gets the empty keyword plus the row stored as BUG, and
  // lower-case pix stays separate.
  EXPECT_EQ(keywords[0], json({{"keyword", "Pix"}, {"total", 3}}));
  EXPECT_EQ(keywords[1], json({{"keyword", "BUG"}, {"total", 2}}));
  EXPECT_EQ(keywords[2], json({{"keyword", "pix"}, {"total", 1}}));

  json details = stats["keyword_details"];
  ASSERT_EQ(details.size(), 6u);
  // Details hold one entry per alert, with the time in local form. The Suporte row stored at 13:00
  // UTC comes first as 10:00, and the Antigo row stored at 11:00 UTC comes last as 08:00.
  EXPECT_EQ(details[0], json({{"keyword", "BUG"}, {"chat_name", "Suporte"},
                              {"detected_at", "01/05/2024 10:00"}}));
  EXPECT_EQ(details[5]["detected_at"], "01/04/2024 08:00");

  // system_events and chats are written directly, and then the statistics are read again in a new
  // transaction.
  store::write_transaction([](store::Connection& c) {
    c.exec(
        "INSERT INTO system_events (event_type, message, created_at) VALUES "
        "('monitor', 'a', '2024-05-01 10:00:00'), ('internet', 'b', '2024-05-01 11:00:00'), "
        "('sistema', 'c', '2024-05-01 11:00:00')");
    c.exec(
        "INSERT INTO chats (chat_id, name, selected) VALUES (1, 'beta', 0), (2, 'Alfa', 0), "
        "(3, 'zeta', 1), (4, 'Gama', 1)");
  });
  stats = statistics();
  std::vector<std::string> events, chats;
  for (const auto& e : stats["system_events"]) events.push_back(e["message"]);
  for (const auto& c : stats["chats"]) chats.push_back(c["name"]);
  // Events come newest first, with c ahead of b at the same 11:00 timestamp.
  EXPECT_EQ(events, (std::vector<std::string>{"c", "b", "a"}));
  // Selected chats come first and then the rest, each group in alphabetical order, and
  // selected_count counts only the selected chats.
  EXPECT_EQ(chats, (std::vector<std::string>{"Gama", "zeta", "Alfa", "beta"}));
  EXPECT_EQ(stats["selected_count"], 2);
}

}  // namespace
}  // namespace tarvix::dashboard
