/*
 * Tests load_config, which builds Config from stored settings, environment variables and a .env
 * file in the data directory. It throws ConfigError with a user-facing message when values are
 * missing or malformed. Each case runs on a fresh TestDatabase whose env() sets or unsets the
 * variables before loading.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/app_paths.h"
#include "monitor/monitor_config.h"
#include "store/settings.h"
#include "support/test_database.h"

namespace tarvix::monitor {
namespace {

struct Env {
  std::optional<std::string> api_id, api_hash, mode, target;
};

TEST(LoadConfig, SourcesPrecedenceAndOrderlyStopMessages) {
  struct Case {
    std::string stored_id, stored_hash;
    Env env;
    // An empty error means the case must load; only then are mode and api_id compared.
    std::string error;  // empty: accepted
    std::string mode = "";
    std::int64_t api_id = 0;
  };
  // Stored settings outrank the environment: row 7 reads 555, not 123. A stored empty id falls
  // back to the environment's 123. The mode is trimmed and lower-cased, and defaults to "ambos"
  // when unset. In row 3 a missing hash is reported before the invalid mode.
  const Case cases[] = {
      {"", "", {}, "Faltam configurações no arquivo .env: TELEGRAM_API_ID, TELEGRAM_API_HASH"},
      {"", "", {"", "", std::nullopt, std::nullopt},
       "Faltam configurações no arquivo .env: TELEGRAM_API_ID, TELEGRAM_API_HASH"},
      {"", "", {"123", std::nullopt, "invalido", std::nullopt},
       "Faltam configurações no arquivo .env: TELEGRAM_API_HASH"},
      {"", "", {"123", "h", "invalido", std::nullopt},
       "NOTIFICATION_MODE deve ser: salvos, desktop ou ambos"},
      {"", "", {"12a", "h", std::nullopt, std::nullopt},
       "TELEGRAM_API_ID e TARGET_CHAT_ID devem conter apenas números"},
      {"", "", {"123", "h", std::nullopt, "abc"},
       "TELEGRAM_API_ID e TARGET_CHAT_ID devem conter apenas números"},
      {"555", "hash", {"123", "h", "  Desktop ", " -100123 "}, "", "desktop", 555},
      {"", "hash", {"123", "h", std::nullopt, std::nullopt}, "", "ambos", 123},
  };
  for (const auto& c : cases) {
    // A fresh database per row keeps settings from earlier rows from leaking in.
    test::TestDatabase db;
    auto& env = db.env();
    auto apply = [&env](const char* name, const std::optional<std::string>& value) {
      if (value) env.set(name, *value);
      else env.unset(name);
    };
    apply("TELEGRAM_API_ID", c.env.api_id);
    apply("TELEGRAM_API_HASH", c.env.api_hash);
    apply("NOTIFICATION_MODE", c.env.mode);
    apply("TARGET_CHAT_ID", c.env.target);
    store::set_setting("telegram_api_id", c.stored_id);
    store::set_setting("telegram_api_hash", c.stored_hash);
    try {
      Config config = load_config();
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_EQ(c.error, "") << "accepted unexpectedly";
      EXPECT_EQ(config.notification_mode, c.mode);
      EXPECT_EQ(config.api_id, c.api_id);
    } catch (const ConfigError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

TEST(LoadConfig, DotEnvFillsOnlyUnsetVariablesAndTargetIsParsed) {
  test::TestDatabase db;
  db.env().unset("TELEGRAM_API_HASH");
  db.env().unset("NOTIFICATION_MODE");
  db.env().set("TELEGRAM_API_ID", "999");
  db.env().set("TARGET_CHAT_ID", " -1001234 ");
  auto env_file = runtime::data_dir() / ".env";
  // The .env ID 111 loses to the 999 already set, while the unset hash takes "abc" without its
  // quotes. The comment line is skipped.
  std::ofstream(env_file) << "# credenciais\nTELEGRAM_API_ID=111\nTELEGRAM_API_HASH=\"abc\"\n";
  Config config = load_config();
  std::filesystem::remove(env_file);
  // Loading copied the hash from .env into the environment, so it is unset again, and the file is
  // removed as well.
  db.env().unset("TELEGRAM_API_HASH");
  EXPECT_EQ(config.api_id, 999);
  EXPECT_EQ(config.api_hash, "abc");
  // Surrounding spaces are trimmed, and the negative id is parsed as a number.
  EXPECT_EQ(config.target_chat_id, -1001234);
}

}  // namespace
}  // namespace tarvix::monitor
