/*
 * Exercises the notification queue kept in the native_notifications table. It covers enqueueing
 * with an injected clock, taking (which returns the entries and empties the table), the on/off
 * setting, a 60-second lifetime, ordering and id format, and concurrent takes. at() builds a fixed
 * clock so ages are exact. queued_times() reads the table directly to show what is left after each
 * call.
 */
#include "store/notification_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "store/database.h"
#include "store/settings.h"
#include "support/test_database.h"

namespace tarvix::store {
namespace {

// The returned clock always reports the same number of seconds, so the lifetime can be tested
// right at its boundary.
EpochClock at(double seconds) {
  return [seconds] { return seconds; };
}

std::vector<double> queued_times() {
  return read_transaction([](Connection& db) {
    std::vector<double> times;
    // Rows are ordered by created_at so comparisons do not depend on insertion order.
    auto rows = db.prepare("SELECT created_at FROM native_notifications ORDER BY created_at");
    while (rows.step()) times.push_back(rows.real(0));
    return times;
  });
}

TEST(NotificationQueue, OffQueuesNothingAndTakeDiscards) {
  test::TestDatabase db;
  // This entry is queued while notifications are still on, so the take below shows that switching
  // off also discards what was already queued.
  enqueue_notification("t", "queued while on", at(1000));
  set_setting(keys::NATIVE_ENABLED, "0");

  // The call returns true even though nothing is stored while the queue is off.
  EXPECT_TRUE(enqueue_notification("t", "b", at(1001)));
  EXPECT_EQ(queued_times(), std::vector<double>{1000});

  EXPECT_TRUE(take_notifications(at(1002)).empty());
  EXPECT_TRUE(queued_times().empty());

  // Switched off, queueing never waits behind another writer (nor fails after its busy time).
  Connection writer(db_path());
  // BEGIN IMMEDIATE takes the write lock on a second connection. The enqueue below must still
  // return true at once.
  writer.exec("BEGIN IMMEDIATE");
  EXPECT_TRUE(enqueue_notification("t", "while another writes", at(1003)));
  writer.exec("ROLLBACK");
  EXPECT_TRUE(queued_times().empty());
}

TEST(NotificationQueue, LifetimeBoundaryAtEnqueueAndTake) {
  test::TestDatabase db;
  enqueue_notification("t", "old", at(1000.0));
  enqueue_notification("t", "edge", at(1000.5));
  // The purge keeps an entry that is exactly 60 s old: 1060.5 - 1000.5 = 60 stays, while 1060.5 -
  // 1000.0 = 60.5 is removed.
  enqueue_notification("t", "new", at(1060.5));  // purges "old" only: "edge" is exactly 60 s old
  EXPECT_EQ(queued_times(), (std::vector<double>{1000.5, 1060.5}));

  // At take time "edge" is 60.25 s old and dropped; the table is emptied in any case.
  auto taken = take_notifications(at(1060.75));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].body, "new");
  EXPECT_TRUE(queued_times().empty());

  enqueue_notification("t", "exact", at(2000));
  // 2060 - 2000 = 60 s exactly, so the entry is still returned at take time.
  EXPECT_EQ(take_notifications(at(2060)).size(), 1u);
}

TEST(NotificationQueue, TakeReturnsOldestFirstWithHexIds) {
  test::TestDatabase db;
  // Entries are inserted out of time order to show that the take sorts by created_at, not by
  // insertion.
  enqueue_notification("second", "b", at(1002));
  enqueue_notification("first", "a", at(1001));
  enqueue_notification("third", "c", at(1003));

  auto taken = take_notifications(at(1010));
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].title, "first");
  EXPECT_EQ(taken[1].title, "second");
  EXPECT_EQ(taken[2].title, "third");
  EXPECT_DOUBLE_EQ(taken[0].created_at, 1001);
  // The pattern is 32 lowercase hex digits with 4 as the version digit and 8, 9, a or b as the
  // variant digit: a version-4 UUID without dashes.
  const std::regex uuid4_hex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> ids;
  for (const auto& entry : taken) {
    EXPECT_TRUE(std::regex_match(entry.id, uuid4_hex)) << entry.id;
    ids.insert(entry.id);
  }
  // Three distinct ids in the set means no two entries shared an id.
  EXPECT_EQ(ids.size(), 3u);
}

// Producer and two consumers on separate connections: every entry comes out of exactly one take.
TEST(NotificationQueue, ConcurrentTakesNeverShareOrLoseAnEntry) {
  test::TestDatabase db;
  constexpr int total = 60;
  std::atomic<bool> producing{true};
  std::vector<std::string> taken_by[2];
  auto consume = [&](std::vector<std::string>& out) {
    // Each consumer takes repeatedly while the producer runs. It then takes once more after the
    // flag drops, to collect entries enqueued just before the stop.
    while (producing) {
      for (auto& entry : take_notifications()) out.push_back(entry.body);
    }
    for (auto& entry : take_notifications()) out.push_back(entry.body);
  };
  std::thread first(consume, std::ref(taken_by[0]));
  std::thread second(consume, std::ref(taken_by[1]));
  for (int i = 0; i < total; ++i) enqueue_notification("t", std::to_string(i));
  producing = false;
  first.join();
  second.join();

  std::multiset<std::string> all(taken_by[0].begin(), taken_by[0].end());
  all.insert(taken_by[1].begin(), taken_by[1].end());
  // A total size equal to total means nothing was lost. A distinct count equal to total means no
  // entry came out of two takes.
  EXPECT_EQ(all.size(), static_cast<size_t>(total));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), static_cast<size_t>(total));
}

}  // namespace
}  // namespace tarvix::store
