/*
 * Tests the tray's two health checks: whether a heartbeat timestamp text is recent enough,
 * compared against a given time or the system clock, and whether a /status JSON reply counts as
 * healthy.
 */
#include "desktop/tray_health.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tarvix::desktop {
namespace {

TEST(ConnectionIsFresh, HeartbeatAgeAndMalformedValues) {
  // A fixed "now" makes the ages exact: 1'700'000'000 − 1'699'999'965 = 35 s is still fresh while
  // 35.5 s is not, so the limit is 35 s inclusive. Future times, non-numbers and trailing junk
  // count as stale.
  constexpr double NOW = 1'700'000'000.0;
  struct Case {
    std::string raw;
    bool fresh;
  };
  const std::array cases = {
      Case{"1700000000", true},      // just written
      Case{"1699999965", true},      // exactly 35 s old
      Case{"1699999964.5", false},   // 35.5 s old
      Case{"1699999964", false},     // 36 s old
      Case{"1699999990.25", true},   // fractions count
      Case{" 1699999990 \n", true},  // surrounding blanks are ignored
      Case{"1700000001", false},     // 1 s in the future
      Case{"0", false},              // the monitor reports no connection
      Case{"", false},
      Case{"agora", false},
      Case{"1699999990abc", false},
      Case{"nan", false},
      Case{"inf", false},
      Case{"-inf", false},
  };
  for (const auto& c : cases) {
    // Each failure message shows the raw heartbeat text in quotes, so blank and whitespace cases
    // can be told apart.
    EXPECT_EQ(connection_is_fresh(c.raw, NOW), c.fresh) << "heartbeat \"" << c.raw << "\"";
  }
}

// Without an explicit time the system clock is used; ages of 5 s and 60 s fall on either side of
// the 35 s limit.
TEST(ConnectionIsFresh, UsesTheClockWhenNoTimeIsGiven) {
  auto now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_TRUE(connection_is_fresh(std::to_string(now - 5)));
  EXPECT_FALSE(connection_is_fresh(std::to_string(now - 60)));
}

// Both `running` and `monitor_connected` must be the boolean true. `monitor_error` fails the check
// only when truthy: a non-empty string, a non-zero number or a non-empty array. Missing, null,
// false, 0, 0.0, [] and {} all pass, and any reply that is not an object is unhealthy.
TEST(TrayIsHealthy, FailsClosed) {
  struct Case {
    const char* status;
    bool healthy;
  };
  const Case cases[] = {
      {R"({"running": true, "monitor_connected": true, "monitor_error": ""})", true},
      {R"({"running": true, "monitor_connected": true})", true},
      {R"({"running": true, "monitor_connected": true, "monitor_error": null})", true},
      {R"({"running": true, "monitor_connected": true, "monitor_error": false})", true},
      {R"({"running": true, "monitor_connected": true, "monitor_error": 0})", true},
      {R"({"running": true, "monitor_connected": true, "monitor_error": 0.0})", true},
      {R"({"running": true, "monitor_connected": true, "monitor_error": []})", true},
      {R"({"running": true, "monitor_connected": true, "monitor_error": {}})", true},
      {R"({"running": true, "monitor_connected": true, "monitor_error": "Falha no envio de alerta"})",
       false},
      {R"({"running": true, "monitor_connected": true, "monitor_error": 1})", false},
      {R"({"running": true, "monitor_connected": true, "monitor_error": [0]})", false},
      {R"({"running": 1, "monitor_connected": true})", false},
      {R"({"running": "true", "monitor_connected": true})", false},
      {R"({"running": true, "monitor_connected": 1})", false},
      {R"({"running": true, "monitor_connected": false})", false},
      {R"({"running": false, "monitor_connected": true})", false},
      {R"({"monitor_connected": true})", false},
      {R"({"running": true})", false},
      {R"([{"running": true, "monitor_connected": true}])", false},
      {R"("healthy")", false},
      {R"(true)", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    // Each status is parsed from its text first, so the check always receives a `nlohmann::json`
    // value.
    EXPECT_EQ(tray_is_healthy(nlohmann::json::parse(c.status)), c.healthy) << c.status;
  }
}

}  // namespace
}  // namespace tarvix::desktop
