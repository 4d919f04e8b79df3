// The sign-in steps, the connection test and the group refresh against the scripted fake TDLib,
// with a real supervisor whose "monitor" is a sleeping child process.
#include "dashboard/onboarding.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "dashboard/supervision.h"
#include "store/database.h"
#include "store/settings.h"
#include "support/env_guard.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "support/test_child.h"
#include "support/test_database.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;
namespace keys = store::keys;

constexpr const char* kWrongCode =
    "Código incorreto. Confira o código enviado pelo Telegram e tente novamente.";
constexpr const char* kExpiredCode = "O código expirou. Solicite um novo código e tente novamente.";
constexpr const char* kWrongPassword =
    "A senha de verificação em duas etapas está incorreta. Confira sua senha do Telegram e tente "
    "novamente.";

// An account with a username, two groups, a private chat and a two-step password.
json scenario() {
  return json::parse(R"({
    "account": {"id": 5000001, "first_name": "Ana", "username": "anasouza",
                "phone": "5511987654321"},
    "chats": [
      {"id": -1001000000001, "type": "supergroup", "title": "Vagas Dev"},
      {"id": -1002000000002, "type": "channel", "title": "Canal Ofertas"},
      {"id": 6000001, "type": "private", "title": "Bruno Lima"}
    ],
    "login": {"code": "12345", "password": "segredo", "phone": "5511987654321"}
  })");
}

std::string setting(const keys::Key& key) { return store::get_setting(key); }

std::string describe(const Notice& n) {
  return "step=" + n.step + " view=" + n.view + " notice=" + n.notice +
         (n.onboarding ? " onboarding" : "");
}

class OnboardingFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TARVIX_FAKE_TD_RECORD", record_file().string());
    env_.unset("TARVIX_FAKE_TD_INBOX");
    for (const char* name : {"TELEGRAM_API_ID", "TELEGRAM_API_HASH", "TELEGRAM_PHONE"}) {
      env_.unset(name);
    }
    use_scenario(scenario());
  }

  void TearDown() override {
    if (supervisor_) supervisor_->stop_monitor();
  }

  void use_scenario(const json& value) {
    auto file = data_.path() / "scenario.json";
    std::ofstream(file) << value.dump();
    env_.set("TARVIX_FAKE_TD_SCENARIO", file.string());
  }

  std::filesystem::path record_file() const { return data_.path() / "record.jsonl"; }

  Onboarding& onboarding(bool demo_mode = false) {
    SupervisorConfig config;
    config.data_dir = data_.path();
    config.monitor_command = test::test_child({"sleep:30000"});
    config.demo_mode = demo_mode;
    config.os = platform::Os::other;
    config.internet_probe = [] { return true; };
    supervisor_.emplace(config, commands_);
    telegram::AuthContext auth;
    auth.data_dir = data_.path();
    auth.library = TARVIX_TEST_FAKE_TDJSON;
    onboarding_.emplace(*supervisor_, demo_mode, auth);
    return *onboarding_;
  }

  // A monitor that runs before the request, as after an earlier sign-in.
  void run_monitor() {
    store::set_setting(keys::TELEGRAM_USER_ID, "5000001");
    supervisor_->start_monitor();
    ASSERT_TRUE(supervisor_->monitor_running());
  }
  bool monitor_running() { return supervisor_->monitor_running(); }

  // Every request the fake received with this method.
  std::vector<json> requests(const std::string& method) const {
    std::vector<json> found;
    std::ifstream in(record_file());
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line, nullptr, false);
      if (entry.value("kind", "") == "request" && entry["request"].value("@type", "") == method) {
        found.push_back(entry["request"]);
      }
    }
    return found;
  }

  void sign_in_store() {
    json value = scenario();
    value["login"]["signed_in"] = true;
    use_scenario(value);
    store::set_setting(keys::TELEGRAM_API_ID, "12345");
    store::set_setting(keys::TELEGRAM_API_HASH, "0123456789abcdef");
    store::set_setting(keys::TELEGRAM_USER_ID, "5000001");
  }

  test::TestDatabase database_;
  test::TempDir data_;
  test::EnvGuard env_;
  test::RecordingCommandRunner commands_;
  std::optional<MonitorSupervisor> supervisor_;
  std::optional<Onboarding> onboarding_;
};

void expect_step(const Notice& notice, const std::string& step, const std::string& message = "") {
  EXPECT_TRUE(notice.onboarding) << describe(notice);
  EXPECT_EQ(notice.step, step) << describe(notice);
  EXPECT_EQ(notice.notice, message) << describe(notice);
  EXPECT_EQ(notice.view, "");
}

TEST_F(OnboardingFlow, CredentialsCodeAndPasswordThenMonitoringStarts) {
  Onboarding& flow = onboarding();
  run_monitor();  // signing in again while an earlier account is monitored
  store::set_setting(keys::MONITOR_ENABLED, "0");

  expect_step(flow.credentials(" 12345 ", " 0123456789abcdef ", " (11) 98765-4321 "), "code");
  EXPECT_EQ(setting(keys::TELEGRAM_API_ID), "12345");
  EXPECT_EQ(setting(keys::TELEGRAM_API_HASH), "0123456789abcdef");
  EXPECT_EQ(setting(keys::TELEGRAM_PHONE), "+5511987654321");
  EXPECT_EQ(requests("setAuthenticationPhoneNumber").at(0)["phone_number"], "+5511987654321");
  EXPECT_FALSE(monitor_running()) << "the code request stops the monitor and starts nothing";

  expect_step(flow.code(" 12345 "), "password");
  EXPECT_FALSE(monitor_running());
  EXPECT_EQ(setting(keys::MONITOR_ENABLED), "0");

  expect_step(flow.password("segredo"), "complete");
  EXPECT_EQ(setting(keys::MONITOR_ENABLED), "1");
  EXPECT_EQ(setting(keys::TELEGRAM_USERNAME), "@anasouza");
  EXPECT_EQ(setting(keys::ONBOARDING_COMPLETED), "1");
  EXPECT_TRUE(monitor_running());
}

TEST_F(OnboardingFlow, AnAccountWithoutPasswordIsCompleteAfterTheCode) {
  json value = scenario();
  value["login"]["password"] = "";
  use_scenario(value);
  Onboarding& flow = onboarding();
  expect_step(flow.credentials("12345", "0123456789abcdef", "11987654321"), "code");
  expect_step(flow.code("12345"), "complete");
  EXPECT_EQ(setting(keys::MONITOR_ENABLED), "1");
  EXPECT_TRUE(monitor_running());
}

TEST_F(OnboardingFlow, AStoreAlreadySignedInIsCompleteWithoutACodeAndStartsNothing) {
  sign_in_store();
  Onboarding& flow = onboarding();
  run_monitor();
  expect_step(flow.credentials("12345", "0123456789abcdef", "+55 11 98765-4321"), "complete");
  EXPECT_TRUE(requests("setAuthenticationPhoneNumber").empty());
  EXPECT_EQ(setting(keys::ONBOARDING_COMPLETED), "1");
  EXPECT_FALSE(monitor_running()) << "left to the watchdog";
}

TEST_F(OnboardingFlow, FailuresStayOnTheirStepWithTheirMessage) {
  json value = scenario();
  value["faults"] = json::parse(R"([
    {"method": "setAuthenticationPhoneNumber", "times": 1,
     "error": {"code": 429, "message": "Too Many Requests: retry after 0"}},
    {"method": "checkAuthenticationCode", "when": {"code": "99999"},
     "error": {"code": 400, "message": "PHONE_CODE_EXPIRED"}}])");
  use_scenario(value);
  Onboarding& flow = onboarding();

  expect_step(flow.credentials("12345", "0123456789abcdef", "11987654321"), "api",
              "O Telegram limitou as tentativas. Aguarde 1 segundos antes de tentar novamente.");
  EXPECT_EQ(setting(keys::TELEGRAM_PHONE), "+5511987654321") << "saved before the failure";
  expect_step(flow.credentials("12345", "0123456789abcdef", "11987654321"), "code");
  expect_step(flow.code("54321"), "code", kWrongCode);
  expect_step(flow.code("99999"), "code", kExpiredCode);
  expect_step(flow.code("12345"), "password");
  expect_step(flow.password(" segredo"), "password", kWrongPassword);
  EXPECT_EQ(store::get_setting(keys::MONITOR_ENABLED.name, "ausente"), "ausente");
  EXPECT_FALSE(monitor_running());
  expect_step(flow.password("segredo"), "complete");
  EXPECT_TRUE(monitor_running());
}

TEST_F(OnboardingFlow, IncompleteCredentialsSaveNothingAndReachNoTelegram) {
  Onboarding& flow = onboarding();
  struct Case {
    const char* api_id;
    const char* api_hash;
    const char* phone;
  };
  const std::array cases = {
      Case{"", "hash", "11987654321"},     Case{"12a45", "hash", "11987654321"},
      Case{"-123", "hash", "11987654321"}, Case{"123", "  ", "11987654321"},
      Case{"123", "hash", " (--) + "},
  };
  for (const auto& c : cases) {
    expect_step(flow.credentials(c.api_id, c.api_hash, c.phone), "api", CREDENTIALS_MISSING);
  }
  EXPECT_EQ(setting(keys::TELEGRAM_API_ID), "");
  EXPECT_EQ(setting(keys::TELEGRAM_API_HASH), "");
  EXPECT_EQ(setting(keys::TELEGRAM_PHONE), "");
  EXPECT_FALSE(std::filesystem::exists(record_file()));
}

TEST(OnboardingPhone, KeepsDigitsAndPutsTheCountryCodeInFront) {
  const std::array<std::pair<const char*, const char*>, 6> cases = {{
      {"+55 (11) 98765-4321", "+5511987654321"},
      {"11 98765 4321", "+5511987654321"},
      {"5511987654321", "+5511987654321"},
      {"+1 415 555 0100", "+5514155550100"},  // any country is taken as Brazil
      {"55", "+55"},
      {"", "+55"},
  }};
  for (const auto& [typed, phone] : cases) EXPECT_EQ(normalize_phone(typed), phone) << typed;
}

TEST_F(OnboardingFlow, DemoModeUsesFixedValuesAndNeverReachesTelegram) {
  Onboarding& flow = onboarding(/*demo_mode=*/true);
  expect_step(flow.credentials("", "", ""), "code");
  EXPECT_EQ(setting(keys::TELEGRAM_API_ID), DEMO_API_ID);
  EXPECT_EQ(setting(keys::TELEGRAM_API_HASH), DEMO_API_HASH);
  EXPECT_EQ(setting(keys::TELEGRAM_PHONE), DEMO_PHONE);

  expect_step(flow.code("00000"), "code", "No teste, use o código 12345.");
  EXPECT_EQ(setting(keys::TELEGRAM_USER_ID), "");
  expect_step(flow.code(" 12345 "), "complete");
  EXPECT_EQ(setting(keys::TELEGRAM_USER_ID), DEMO_USER_ID);
  EXPECT_EQ(setting(keys::TELEGRAM_USERNAME), DEMO_USERNAME);
  EXPECT_EQ(setting(keys::ONBOARDING_COMPLETED), "1");
  EXPECT_EQ(setting(keys::MONITOR_ENABLED), "1");
  EXPECT_TRUE(monitor_running()) << "demo: identity and monitoring enabled";

  Notice test = flow.test_telegram();
  EXPECT_EQ(test.notice, DEMO_TEST_OK);
  EXPECT_EQ(test.view, "");
  Notice refresh = flow.refresh_groups();
  EXPECT_EQ(refresh.notice, DEMO_GROUPS_REFRESHED);
  EXPECT_EQ(refresh.view, "palavras");
  EXPECT_FALSE(std::filesystem::exists(record_file()));
  EXPECT_FALSE(std::filesystem::exists(data_.path() / telegram::SESSION_FILE));
}

TEST_F(OnboardingFlow, RefreshStartsTheMonitorExactlyWhenMonitoringIsOn) {
  sign_in_store();
  Onboarding& flow = onboarding();
  const std::string listed = "Lista atualizada: 2 grupos e canais disponíveis no Telegram.";

  store::set_setting(keys::MONITOR_ENABLED, "0");
  Notice paused = flow.refresh_groups();
  EXPECT_EQ(paused.notice, listed);
  EXPECT_EQ(paused.view, "palavras");
  EXPECT_FALSE(monitor_running()) << "paused stays paused";

  store::set_setting(keys::MONITOR_ENABLED, "1");
  EXPECT_EQ(flow.refresh_groups().notice, listed);
  EXPECT_TRUE(monitor_running()) << "enabled: started although none ran";

  store::set_setting(keys::MONITOR_ENABLED, "0");
  EXPECT_EQ(flow.refresh_groups().notice, listed);
  EXPECT_FALSE(monitor_running()) << "it ran before, but monitoring is paused now";
}

TEST_F(OnboardingFlow, AFailedRefreshRestartsOnlyAMonitorThatRan) {
  sign_in_store();
  json value = scenario();
  value["login"]["signed_in"] = true;
  value["faults"] = json::parse(R"([{"method": "loadChats",
      "error": {"code": 429, "message": "Too Many Requests: retry after 5"}}])");
  use_scenario(value);
  Onboarding& flow = onboarding();
  const std::string waited =
      "O Telegram limitou as tentativas. Aguarde 5 segundos antes de tentar novamente.";

  store::set_setting(keys::MONITOR_ENABLED, "1");
  Notice failed = flow.refresh_groups();
  EXPECT_EQ(failed.notice, waited);
  EXPECT_EQ(failed.view, "palavras");
  EXPECT_FALSE(monitor_running()) << "none ran, so none is started after a failure";

  run_monitor();
  EXPECT_EQ(flow.refresh_groups().notice, waited);
  EXPECT_TRUE(monitor_running());
}

TEST_F(OnboardingFlow, ConnectionTestNamesTheAccountAndRestoresTheMonitor) {
  sign_in_store();
  Onboarding& flow = onboarding();
  run_monitor();
  Notice ok = flow.test_telegram();
  EXPECT_EQ(ok.notice, "Tudo certo! Telegram conectado como @anasouza.");
  EXPECT_EQ(ok.view, "");
  EXPECT_FALSE(ok.onboarding);
  EXPECT_TRUE(monitor_running());

  json value = scenario();
  value["login"]["signed_in"] = true;
  value["account"]["username"] = "";
  use_scenario(value);
  supervisor_->stop_monitor();
  EXPECT_EQ(flow.test_telegram().notice, "Tudo certo! Telegram conectado como sua conta.");
  EXPECT_FALSE(monitor_running()) << "monitoring is on, but the test starts only what ran";

  value["liveness"] = "revoked";
  use_scenario(value);
  EXPECT_EQ(flow.test_telegram().notice,
            "Sua conexão com o Telegram foi encerrada. Conecte a conta novamente.");
}

// The user pauses monitoring while the Telegram operation is under way: the pause holds once the
// operation ends, whether it succeeded or failed.
TEST_F(OnboardingFlow, APauseMadeDuringASlowTestOrRefreshIsKept) {
  sign_in_store();
  Onboarding& flow = onboarding();
  struct Case {
    const char* faults;
    const char* slow_method;
    bool refresh;
  };
  const Case cases[] = {
      {R"([{"method": "getAccountTtl", "delay_ms": 700}])", "getAccountTtl", false},
      {R"([{"method": "getAccountTtl", "delay_ms": 700},
           {"method": "getMe", "error": {"code": 500, "message": "Internal"}}])",
       "getAccountTtl", false},
      {R"([{"method": "loadChats", "delay_ms": 700}])", "loadChats", true},
      {R"([{"method": "loadChats", "delay_ms": 700},
           {"method": "getChats", "error": {"code": 500, "message": "Internal"}}])",
       "loadChats", true},
  };
  for (const auto& c : cases) {
    json value = scenario();
    value["login"]["signed_in"] = true;
    value["faults"] = json::parse(c.faults);
    use_scenario(value);
    store::set_setting(keys::MONITOR_ENABLED, "1");
    run_monitor();
    const auto asked_before = requests(c.slow_method).size();
    auto request = std::async(std::launch::async, [&] {
      return c.refresh ? flow.refresh_groups() : flow.test_telegram();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requests(c.slow_method).size() == asked_before &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The pause as POST /monitor/stop makes it.
    store::set_setting(keys::MONITOR_ENABLED, "0");
    supervisor_->stop_monitor();
    Notice notice = request.get();
    EXPECT_FALSE(monitor_running()) << c.faults << " -> " << notice.notice;
  }
}

}  // namespace
}  // namespace tarvix::dashboard
