#include "platform/environment.h"

#include <gtest/gtest.h>

#include "support/env_guard.h"

namespace tarvix::platform {
namespace {

// An empty value reads as unset on every system: Windows cannot hold an empty variable at all,
// so the same setting means the same thing everywhere.
TEST(Environment, ValuesRoundTripAndEmptyCountsAsUnset) {
  struct Case {
    std::optional<std::string> set;  // nothing: unset
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"valor", "valor"}, {"João Ávila", "João Ávila"}, {" ", " "},
      {"", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::EnvGuard env;
    if (c.set)
      env.set("TARVIX_TEST_VARIABLE", *c.set);
    else
      env.unset("TARVIX_TEST_VARIABLE");
    EXPECT_EQ(get_env("TARVIX_TEST_VARIABLE"), c.read) << c.set.value_or("(unset)");
    EXPECT_EQ(get_env_or("TARVIX_TEST_VARIABLE", "padrão"), c.read.value_or("padrão"));
  }
}

}  // namespace
}  // namespace tarvix::platform
