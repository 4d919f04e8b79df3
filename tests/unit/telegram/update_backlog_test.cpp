/*
 * Checks the blocking behaviour of UpdateBacklog. enter() admits up to kCapacity entries. Once it
 * is full, a further enter() blocks until leave() frees a slot, returning true, or until its
 * predicate reports the client gone, returning false.
 */
#include "telegram/update_backlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tarvix::telegram {
namespace {

using namespace std::chrono_literals;

// Fills every slot, with a predicate that never reports the client gone.
void fill(UpdateBacklog& backlog) {
  for (std::size_t i = 0; i < UpdateBacklog::kCapacity; ++i) {
    ASSERT_TRUE(backlog.enter([] { return false; }));
  }
}

TEST(UpdateBacklog, AFullBacklogHoldsTheReceiveThreadUntilTheLoopTakesOne) {
  UpdateBacklog backlog;
  fill(backlog);
  auto entered =
      std::async(std::launch::async, [&] { return backlog.enter([] { return false; }); });
  // 300 ms without returning shows that the call is blocked.
  EXPECT_EQ(entered.wait_for(300ms), std::future_status::timeout);
  backlog.leave();
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(entered.get());
}

TEST(UpdateBacklog, AFullBacklogLetsGoOnceTheClientIsGone) {
  UpdateBacklog backlog;
  fill(backlog);
  std::atomic<bool> gone = false;
  auto entered =
      std::async(std::launch::async, [&] { return backlog.enter([&] { return gone.load(); }); });
  EXPECT_EQ(entered.wait_for(300ms), std::future_status::timeout);
  gone = true;
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(entered.get());
}

}  // namespace
}  // namespace tarvix::telegram
