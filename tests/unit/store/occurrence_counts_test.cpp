/*
 * Checks that the summary tables alert_hour_counts and alert_keyword_counts always equal totals
 * recomputed from the occurrences rows. This holds after inserts, updates and deletes, and after
 * upgrading a database that lacked the tables. rows() flattens each result row into pipe-separated
 * text, so whole tables compare as string vectors. expect_counts_match() compares each summary
 * table with its recount and tags any failure with the step name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/database.h"
#include "store/occurrences.h"
#include "store/schema.h"
#include "support/test_database.h"

namespace tarvix::store {
namespace {

// Every column gets a trailing pipe, so a single-column result of 0 becomes "0|".
std::vector<std::string> rows(const std::string& sql) {
  return read_transaction([&](Connection& c) {
    std::vector<std::string> out;
    auto q = c.prepare(sql);
    while (q.step()) {
      std::string row;
      for (int i = 0; i < q.column_count(); ++i) row += q.text(i) + "|";
      out.push_back(row);
    }
    return out;
  });
}

// The totals recounted from the occurrences themselves, in the layout of the two tables.
std::vector<std::string> recounted_hours() {
  // Groups by hour bucket, chat id and chat name. Only delays from 0 to 99 with a delivered,
  // partial or failed status enter the delay sum and delay count. A NULL delay makes the condition
  // NULL, which COALESCE turns into 0. A detected_at that strftime cannot parse gives NULL, so the
  // raw text becomes its own bucket.
  return rows(
      "SELECT COALESCE(strftime('%Y-%m-%d %H:00:00', detected_at), detected_at) AS h, chat_id, "
      "chat_name, COUNT(*), SUM(CASE WHEN delay_seconds BETWEEN 0 AND 99 AND delivery_status IN "
      "('delivered', 'partial', 'failed') THEN delay_seconds ELSE 0 END), "
      "SUM(COALESCE(delay_seconds BETWEEN 0 AND 99 AND delivery_status IN "
      "('delivered', 'partial', 'failed'), 0)) FROM occurrences GROUP BY h, chat_id, chat_name "
      "ORDER BY h, chat_id, chat_name");
}

std::vector<std::string> recounted_keywords() {
  return rows("SELECT keyword, COUNT(*) FROM occurrences GROUP BY keyword ORDER BY keyword");
}

void expect_counts_match(const char* step) {
  EXPECT_EQ(rows("SELECT * FROM alert_hour_counts ORDER BY hour, chat_id, chat_name"),
            recounted_hours())
      << step;
  EXPECT_EQ(rows("SELECT * FROM alert_keyword_counts ORDER BY keyword"), recounted_keywords())
      << step;
}

// The chat name is 'Grupo ' followed by the chat id, so names follow ids until an update renames
// them.
void insert(std::int64_t chat_id, std::int64_t message_id, const std::string& detected_at,
            const std::string& keyword, std::optional<std::int64_t> delay,
            const std::string& status) {
  write_transaction([&](Connection& c) {
    c.execute(
        "INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, detected_at, "
        "keyword, delay_seconds, delivery_status) VALUES (?, ?, 'Grupo ' || ?, 'Ana', 'texto', ?, "
        "?, ?, ?)",
        chat_id, message_id, chat_id, detected_at, keyword, delay, status);
  });
}

void run(const std::string& sql) {
  write_transaction([&](Connection& c) { c.exec(sql); });
}

TEST(OccurrenceCounts, FollowEveryWriteOfTheHistory) {
  test::TestDatabase db;
  insert(-1001, 1, "2024-05-01 12:00:00", "pix", 3, "delivered");
  // 120 s is outside 0..99, so this row counts in the 12:00 hour but adds nothing to the delay sum
  // or delay count.
  insert(-1001, 2, "2024-05-01 12:59:59", "pix", 120, "delivered");  // delay not averaged
  insert(-1001, 3, "2024-05-01 13:00:00", "", std::nullopt, "pending");
  // A pending status counts the row but leaves its 5 s delay out of the delay totals.
  insert(-1002, 4, "2024-05-01 12:30:00", "boleto", 5, "pending");
  insert(-1002, 5, "ontem", "BUG", 1, "failed");  // not a time: counted under its own text
  NewOccurrence stored;
  stored.chat_id = -1002;
  stored.message_id = 6;
  stored.chat_name = "Grupo -1002";
  stored.author = "Bia";
  stored.message = "pix de novo";
  stored.keyword = "pix";
  stored.delay_seconds = 7;
  // save_occurrence fills detected_at itself, so this row's hour bucket comes from the store's
  // clock rather than from a literal.
  save_occurrence(stored);  // detected now, by the store's own path
  expect_counts_match("inserts");

  // Moving message 4 from pending to partial must bring its 5 s delay into that hour's delay
  // totals.
  update_delivery(-1002, 4, "partial", {{"bot", "failed"}});
  update_delivery(-1002, 6, "delivered", {{"bot", "delivered"}});
  // Changing the keyword and the chat name together moves the row to another keyword total and
  // another hour group.
  run("UPDATE occurrences SET keyword = 'boleto', chat_name = 'Renomeado' WHERE message_id = 1");
  expect_counts_match("updates");

  run("DELETE FROM occurrences WHERE message_id IN (2, 5)");
  expect_counts_match("single deletions");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM alert_keyword_counts WHERE keyword = 'BUG'"),
            std::vector<std::string>{"0|"});  // a count that reaches zero leaves no row

  run("DELETE FROM occurrences");
  EXPECT_EQ(rows("SELECT * FROM alert_hour_counts"), std::vector<std::string>{});
  EXPECT_EQ(rows("SELECT * FROM alert_keyword_counts"), std::vector<std::string>{});
}

// A database of the layout before the totals existed: its history is counted once on upgrade
// and kept from then on.
TEST(OccurrenceCounts, UpgradeCountsTheExistingHistory) {
  test::TestDatabase db;
  // Drops the four count triggers and both summary tables to rebuild the older layout before any
  // rows are added.
  run("DROP TRIGGER alert_counts_insert; DROP TRIGGER alert_counts_delete; "
      "DROP TRIGGER alert_counts_update_hour; DROP TRIGGER alert_counts_update_keyword; "
      "DROP TABLE alert_hour_counts; DROP TABLE alert_keyword_counts;");
  insert(-1001, 1, "2024-05-01 12:00:00", "pix", 3, "delivered");
  insert(-1001, 2, "2024-05-01 12:10:00", "pix", 4, "partial");
  insert(-1002, 3, "2024-05-02 08:00:00", "", 200, "failed");
  init_db();
  // The 12:00 group of -1001 has 2 rows with delays 3+4=7, both counted. The 08:00 group has 1 row
  // whose 200 s delay is outside 0..99, so it contributes 0 and 0.
  EXPECT_EQ(rows("SELECT * FROM alert_hour_counts ORDER BY hour, chat_id"),
            (std::vector<std::string>{"2024-05-01 12:00:00|-1001|Grupo -1001|2|7|2|",
                                      "2024-05-02 08:00:00|-1002|Grupo -1002|1|0|0|"}));
  // A second init_db must leave the totals unchanged. The insert after it shows the totals keep
  // following new rows.
  init_db();  // idempotent: nothing counted twice
  insert(-1002, 4, "2024-05-02 08:30:00", "pix", 1, "delivered");
  expect_counts_match("after the upgrade");
}

}  // namespace
}  // namespace tarvix::store
