#include "platform/socket_io.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tarvix::platform {
namespace {

// Long enough that a wait the signal failed to end hangs the case instead of passing.
constexpr std::chrono::milliseconds FOREVER = std::chrono::hours(1);

TEST(WakeSignal, EndsAWaitRaisedBeforeOrDuringIt) {
  WakeSignal wake;
  std::vector<bool> readable{true};
  wake.raise();
  EXPECT_TRUE(wait_any(wake, {}, readable, FOREVER));
  EXPECT_TRUE(readable.empty());
  wake.clear();

  std::thread raiser([&] { wake.raise(); });
  EXPECT_TRUE(wait_any(wake, {}, readable, FOREVER));
  raiser.join();
}

// The front raises once per added connection without ever clearing in between; a full buffer
// must not block the raising thread, and the signal keeps working once cleared.
TEST(WakeSignal, RaisingNeverBlocksAndStillWorksAfterAClear) {
  WakeSignal wake;
  for (int i = 0; i < 200000; ++i) wake.raise();
  wake.clear();
  std::vector<bool> readable;
  wake.raise();
  EXPECT_TRUE(wait_any(wake, {}, readable, FOREVER));
}

}  // namespace
}  // namespace tarvix::platform
