/*
 * Covers the occurrence store's save, delivery and lookup helpers, plus chat selection and system
 * event trimming, each on a fresh test database. hit() builds an occurrence in one fixed chat with
 * a fixed keyword, so only the message id and text vary. scalar() returns the first column of the
 * first row of a query.
 */
#include <gtest/gtest.h>

#include "store/chats.h"
#include "store/database.h"
#include "store/occurrences.h"
#include "store/system_events.h"
#include "support/test_database.h"

namespace tarvix::store {
namespace {

NewOccurrence hit(std::int64_t message_id, const std::string& text) {
  NewOccurrence o;
  o.chat_id = -1001234;
  o.message_id = message_id;
  o.chat_name = "Ofertas";
  o.author = "Ana";
  o.message = text;
  o.keyword = "preço";
  return o;
}

// The step result is not checked, so the query must return at least one row.
std::int64_t scalar(const std::string& sql) {
  return read_transaction([&](Connection& c) {
    auto q = c.prepare(sql);
    q.step();
    return q.int64(0);
  });
}

TEST(Occurrences, DuplicateMessageKeepsTheFirstRow) {
  test::TestDatabase db;
  EXPECT_TRUE(save_occurrence(hit(1, "primeiro texto")));
  auto first_id = scalar("SELECT id FROM occurrences");
  // A second save with the same chat and message id returns false and leaves the first row's text,
  // keyword and pending status untouched.
  EXPECT_FALSE(save_occurrence(hit(1, "texto editado")));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM occurrences"), 1);
  EXPECT_EQ(scalar("SELECT id FROM occurrences"), first_id);
  auto text = read_transaction([](Connection& c) {
    auto q = c.prepare("SELECT message, keyword, delivery_status FROM occurrences");
    q.step();
    return q.text(0) + "|" + q.text(1) + "|" + q.text(2);
  });
  EXPECT_EQ(text, "primeiro texto|preço|pending");
}

TEST(Occurrences, IdsAreNeverReusedAfterDeletion) {
  test::TestDatabase db;
  save_occurrence(hit(1, "a"));
  save_occurrence(hit(2, "b"));
  // After every row is deleted, the next save gets id 3, not 1: earlier ids are not reused.
  write_transaction([](Connection& c) { c.exec("DELETE FROM occurrences"); });
  save_occurrence(hit(3, "c"));
  EXPECT_EQ(scalar("SELECT id FROM occurrences"), 3);
}

TEST(Occurrences, DeliveryUpdateWritesOrderedDetailsAndIgnoresUnknownPairs) {
  test::TestDatabase db;
  save_occurrence(hit(5, "x"));
  // A newly saved occurrence starts as pending; a message id with no row gives nullopt.
  EXPECT_EQ(occurrence_delivery_status(-1001234, 5), "pending");
  EXPECT_EQ(occurrence_delivery_status(-1001234, 6), std::nullopt);
  update_delivery(-1001234, 5, "partial",
                  {{"bot", "failed: timeout"}, {"desktop", "queued"}, {"saved_messages", "sent"}});
  update_delivery(-1001234, 99, "delivered", {{"bot", "sent"}});  // no such row: no error
  read_transaction([](Connection& c) {
    auto q = c.prepare(
        "SELECT delivery_status, delivery_details, delivery_updated_at FROM occurrences");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text(0), "partial");
    // Details are stored as compact JSON with the keys in the order they were given.
    EXPECT_EQ(q.text(1),
              R"({"bot":"failed: timeout","desktop":"queued","saved_messages":"sent"})");
    EXPECT_FALSE(q.is_null(2));
  });
  // Non-ASCII text is written as-is, not escaped.
  EXPECT_EQ(delivery_details_json({{"bot", "falha ção"}}), R"({"bot":"falha ção"})");
}

TEST(Occurrences, LatestMessageDateSkipsRowsWithoutOne) {
  test::TestDatabase db;
  save_occurrence(hit(1, "a"));
  // Rows without a message_date are skipped, so a chat whose rows are all undated gives nullopt.
  EXPECT_EQ(latest_message_date(-1001234), std::nullopt);
  auto dated = hit(2, "b");
  dated.message_date = "2026-01-02T10:00:00+00:00";
  save_occurrence(dated);
  dated.message_id = 3;
  // This row has a later message id but an earlier date, so the result shows the newest date wins,
  // not the newest row.
  dated.message_date = "2026-01-01T23:00:00+00:00";
  save_occurrence(dated);
  EXPECT_EQ(latest_message_date(-1001234), "2026-01-02T10:00:00+00:00");
}

TEST(Chats, SelectedIdsOnlyOfSelectedRows) {
  test::TestDatabase db;
  EXPECT_TRUE(selected_chat_ids().empty());
  write_transaction([](Connection& c) {
    c.exec(
        "INSERT INTO chats (chat_id, name, selected) VALUES (-1001, 'a', 1), (-2, 'b', 0),"
        " (-1003, 'c', 1)");
  });
  // Only rows with selected = 1 are returned; the std::set makes the comparison ignore order.
  EXPECT_EQ(selected_chat_ids(), (std::set<std::int64_t>{-1003, -1001}));
}

TEST(SystemEvents, KeepsTheFiveNewestWithIdBreakingTies) {
  test::TestDatabase db;
  // Same second for all: the lowest ids go first.
  for (int i = 1; i <= 6; ++i) log_system_event("monitor", "evento " + std::to_string(i));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM system_events"), 5);
  EXPECT_EQ(scalar("SELECT MIN(id) FROM system_events"), 2);
  // An older timestamp loses even with a higher id.
  write_transaction([](Connection& c) {
    // Backdating id 6 makes it the oldest, so the next event removes it while id 2 stays.
    c.exec("UPDATE system_events SET created_at = '2000-01-01 00:00:00' WHERE id = 6");
  });
  log_system_event("internet", "novo");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM system_events WHERE id = 6"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM system_events WHERE id = 2"), 1);
}

}  // namespace
}  // namespace tarvix::store
