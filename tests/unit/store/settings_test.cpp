/*
 * Checks that get_setting falls back to its default only when no value is stored, so an empty
 * stored string is returned as-is.
 */
#include <gtest/gtest.h>

#include "store/settings.h"
#include "support/test_database.h"

namespace tarvix::store {
namespace {

TEST(Settings, EmptyStoredValueIsNotTheDefault) {
  test::TestDatabase db;
  EXPECT_EQ(get_setting("monitor_enabled", "1"), "1");
  // Once an empty value is stored, reads return it instead of the default "1".
  set_setting("monitor_enabled", "");
  EXPECT_EQ(get_setting("monitor_enabled", "1"), "");
  set_setting(keys::MONITOR_ENABLED, "0");
  EXPECT_EQ(get_setting(keys::MONITOR_ENABLED), "0");
}

}  // namespace
}  // namespace tarvix::store
