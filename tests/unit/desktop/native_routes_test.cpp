// The dashboard routes that switch native notifications and play the test sound.
#include <gtest/gtest.h>

#include "dashboard/routes.h"
#include "store/settings.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace tarvix::dashboard {
namespace {

SupervisorConfig supervisor_config(const std::filesystem::path& data_dir, platform::Os os) {
  SupervisorConfig config;
  config.data_dir = data_dir;
  config.os = os;
  return config;
}

struct NativeRoutes : ::testing::Test {
  // Members are built in declaration order, so the database, temporary folder and command runner
  // exist before the supervisor takes `data.path()` and `commands`. The dashboard is then built,
  // and its native routes are registered into `routes` so that `post` can dispatch to them. The
  // default OS is `other`; `MacosNativeRoutes` passes macOS through this constructor instead.
  explicit NativeRoutes(platform::Os os = platform::Os::other)
      : supervisor(supervisor_config(data.path(), os), commands),
        templates(std::filesystem::path(TARVIX_TEST_SOURCE_DIR) / "resources" / "templates"),
        dashboard(false, os, supervisor, commands, templates) {
    register_native_routes(routes, dashboard);
  }

  // Dispatches straight through the route table, with no network. The Content-Type header is set
  // only when one is given, so `std::nullopt` tests a request that has no header at all.
  Response post(const std::string& path, std::string body = "",
                std::optional<std::string> content_type = std::nullopt) {
    Request request;
    request.method = "POST";
    request.path = path;
    request.body = std::move(body);
    if (content_type) request.headers["Content-Type"] = *content_type;
    return routes.dispatch(request);
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  test::TestDatabase db;
  test::TempDir data;
  test::RecordingCommandRunner commands;
  MonitorSupervisor supervisor;
  Templates templates;
  Dashboard dashboard;
  RouteTable routes;
};

// Every case expects status 200. Only a body that parses as a JSON object, sent under a JSON
// content type, can turn the setting on, and then only when its `enabled` value is truthy. Content
// types with parameters, different letter case or a +json suffix still count as JSON. Malformed or
// empty bodies, a top-level array, a missing key and non-JSON or absent types all store false.
TEST_F(NativeRoutes, PreferencesFollowTruthinessOfJsonOnly) {
  struct Case {
    std::string body;
    std::optional<std::string> type;
    bool enabled;
  };
  const std::string json = "application/json";
  const Case cases[] = {
      {R"({"enabled": true})", json, true},
      {R"({"enabled": 1})", "application/json; charset=utf-8", true},
      {R"({"enabled": -0.5})", json, true},
      {R"({"enabled": "não"})", "Application/JSON", true},
      {R"({"enabled": [0]})", "application/merge-patch+json", true},
      {R"({"enabled": {"a": 1}})", json, true},
      {R"({"enabled": false})", json, false},
      {R"({"enabled": 0})", json, false},
      {R"({"enabled": ""})", json, false},
      {R"({"enabled": []})", json, false},
      {R"({"enabled": null})", json, false},
      {R"({"outro": true})", json, false},
      {R"([{"enabled": true}])", json, false},
      {R"({"enabled": tru)", json, false},
      {"", json, false},
      {R"({"enabled": true})", std::nullopt, false},
      {R"({"enabled": true})", "text/plain", false},
      {"enabled=1", "application/x-www-form-urlencoded", false},
  };
  // Each case runs against both preference routes, and each route is paired with the setting key
  // it writes.
  for (const auto& [path, key] :
       {std::pair{"/api/preferencias/notificacao-nativa", store::keys::NATIVE_ENABLED},
        std::pair{"/api/preferencias/som-nativo", store::keys::NATIVE_SOUND}}) {
    for (const auto& c : cases) {
      store::set_setting(key, c.enabled ? "0" : "1");  // the route must change it
      auto response = post(path, c.body, c.type);
      EXPECT_EQ(response.status, 200) << c.body;
      EXPECT_EQ(response.content_type, "application/json");
      // The reply echoes the boolean that was stored, never the raw value sent: for example, -0.5
      // is answered as true.
      EXPECT_EQ(nlohmann::json::parse(response.body), nlohmann::json({{"enabled", c.enabled}}))
          << path << " " << c.body << " " << c.type.value_or("(none)");
      // The setting is stored as "1" or "0". The case `{"enabled": -0.5}` starts from "0" and must
      // end at "1".
      EXPECT_EQ(store::get_setting(key), c.enabled ? "1" : "0");
    }
  }
}

// Under `Os::other` the route answers played false without running any command.
TEST_F(NativeRoutes, TestSoundPlaysNothingOnThisSystem) {
  auto response = post("/api/som/testar");
  EXPECT_EQ(nlohmann::json::parse(response.body), nlohmann::json({{"played", false}}));
  EXPECT_TRUE(commands.calls().empty());
}

struct MacosNativeRoutes : NativeRoutes {
  MacosNativeRoutes() : NativeRoutes(platform::Os::macos) {}
};

// The first request records one afplay command with the Ping sound. Once detached starts are made
// to fail, the route answers played false, so "played" reports whether the player actually
// started.
TEST_F(MacosNativeRoutes, TestSoundStartsThePlayerDetached) {
  auto response = post("/api/som/testar");
  EXPECT_EQ(nlohmann::json::parse(response.body), nlohmann::json({{"played", true}}));
  EXPECT_EQ(commands.commands_of("/usr/bin/afplay"),
            (std::vector<std::vector<std::string>>{
                {"/usr/bin/afplay", "/System/Library/Sounds/Ping.aiff"}}));
  commands.fail_detached_starts();
  EXPECT_EQ(nlohmann::json::parse(post("/api/som/testar").body),
            nlohmann::json({{"played", false}}));
}

}  // namespace
}  // namespace tarvix::dashboard
