// The tray's supervision of the real dashboard process, with a fake tray facility so that the
// tray runs its threads and menu without a desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "desktop/tarvix_tray.h"
#include "platform/process.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/env_guard.h"
#include "support/process_helpers.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "unit/desktop/fake_tray.h"

namespace tarvix::desktop {
namespace {

using namespace std::chrono_literals;

// Whether a thread of this process carries the name; Linux keeps only its first 15 bytes.
bool has_thread_named(const std::string& name) {
  const auto names = test::thread_names_of(platform::current_pid());
  return std::ranges::any_of(names, [&](const std::string& found) {
    return !found.empty() && name.starts_with(found) &&
           (found.size() == name.size() || found.size() == 15);
  });
}

std::vector<std::string> system_events() {
  return store::read_transaction([](store::Connection& db) {
    std::vector<std::string> found;
    auto rows = db.prepare("SELECT event_type, message FROM system_events ORDER BY id");
    while (rows.step()) found.push_back(rows.text(0) + ": " + rows.text(1));
    return found;
  });
}

TEST(TraySupervisor, RestartsAKilledDashboardWithinOnePeriodAndQuitEndsIt) {
  test::TempDir data;
  test::EnvGuard env;
  const int port = test::free_port();
  // The dashboards the tray starts inherit this environment.
  env.set("TARVIX_DATA_DIR", data.path().string());
  env.set("TARVIX_PORT", std::to_string(port));
  env.set("TARVIX_DB_PATH", (data.path() / "monitor_bug.db").string());
  env.set("TARVIX_SKIP_STARTUP", "1");
  env.set("TARVIX_INTERNET_PROBE_ADDRESS", "127.0.0.1:1");
  env.set("TARVIX_TELEGRAM_BOT_API_BASE", "http://127.0.0.1:1");
  env.set("TARVIX_TDJSON_PATH", TARVIX_TEST_FAKE_TDJSON);
  store::init_db();

  TrayConfig config;
  config.os = platform::Os::other;
  config.dashboard_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  config.version = "2.6.0";
  config.dashboard_command = {TARVIX_TEST_BINARY, "--dashboard"};
  config.working_dir = data.path();
  config.resource_dir = std::filesystem::path(TARVIX_TEST_SOURCE_DIR) / "resources";
  config.timings.supervisor_period = 2s;
  auto facility = std::make_shared<test::FakeTrayFacility>();
  TarvixTray tray(config, std::make_shared<test::RecordingCommandRunner>(), facility);
  std::thread main_thread([&] { tray.run(); });
  auto* icon = facility->wait_for_icon();
  ASSERT_NE(icon, nullptr);

  const int first = tray.dashboard_child_pid().value_or(0);
  ASSERT_GT(first, 0);
  EXPECT_EQ(test::http_get(port, "/status").status, 200);
  EXPECT_TRUE(has_thread_named("tray-health"));
  EXPECT_TRUE(has_thread_named("dashboard-supervisor"));

  test::end_process(first);
  const auto killed_at = std::chrono::steady_clock::now();
  int second = first;
  while (std::chrono::steady_clock::now() - killed_at < 10s &&
         (second == first || test::http_get(port, "/status").status != 200)) {
    std::this_thread::sleep_for(50ms);
    second = tray.dashboard_child_pid().value_or(0);
  }
  EXPECT_NE(second, first);
  EXPECT_EQ(test::http_get(port, "/status").status, 200);
  // The reopening is logged once the tray itself has seen the new dashboard answer.
  for (int i = 0; i < 100 && system_events().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(system_events(), std::vector<std::string>{
                                 "sistema: O dashboard fechou e foi reaberto automaticamente."});

  // "Sair": the dashboard answers /sistema/sair and exits by itself, well within the 3 s.
  icon->click("Sair");
  main_thread.join();
  EXPECT_NE(test::http_get(port, "/status").status, 200);
  if (test::process_running(second)) test::end_process(second);
}

}  // namespace
}  // namespace tarvix::desktop
