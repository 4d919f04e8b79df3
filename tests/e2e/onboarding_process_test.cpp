// Signing in through the real dashboard binary with the fake TDLib, one step per dashboard
// process, then the real monitor taking over the session store and giving it back for a refresh.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "dashboard/http.h"
#include "store/chats.h"
#include "store/schema.h"
#include "store/settings.h"
#include "support/env_guard.h"
#include "support/process_helpers.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace tarvix {
namespace {

using namespace std::chrono_literals;
namespace keys = store::keys;

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The query of the redirect that answered a form.
std::multimap<std::string, std::string> redirect_query(const test::HttpResult& answer) {
  std::string location = answer.header("location").value_or("");
  auto question = location.find('?');
  if (question == std::string::npos) return {};
  return dashboard::parse_urlencoded(location.substr(question + 1));
}

std::string query_value(const test::HttpResult& answer, const std::string& name) {
  auto query = redirect_query(answer);
  auto found = query.find(name);
  return found == query.end() ? "" : found->second;
}

class OnboardingProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TARVIX_DB_PATH", (data_.path() / "monitor_bug.db").string());
    store::init_db();
    std::ofstream(data_.path() / "scenario.json") << R"({
      "account": {"id": 5000001, "first_name": "Ana", "username": "anasouza",
                  "phone": "5511987654321"},
      "chats": [
        {"id": -1001000000001, "type": "supergroup", "title": "Vagas Dev"},
        {"id": -1002000000002, "type": "channel", "title": "Canal Ofertas"}
      ],
      "login": {"code": "12345", "password": "segredo"}
    })";
  }

  // A dashboard that is terminated leaves its monitor running, as the product wants; the test
  // ends it through the monitor's PID file.
  void TearDown() override {
    std::ifstream in(data_.path() / ".monitor_bug.pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) platform::send_signal(pid, test::kTerminateSignal);
  }

  std::unique_ptr<test::TarvixProcess> start_dashboard() {
    test::TarvixProcess::Options options;
    options.data_dir = data_.path();
    options.env = {{"TARVIX_FAKE_TD_SCENARIO", (data_.path() / "scenario.json").string()}};
    auto process = std::make_unique<test::TarvixProcess>(options);
    EXPECT_TRUE(process->wait_until_ready(60s)) << process->output();
    return process;
  }

  // Posts a form and expects the redirect of a finished request; the Telegram work may take a
  // while on a busy machine, so the wait is generous.
  test::HttpResult post(test::TarvixProcess& dashboard, const std::string& path,
                        const std::string& body = "") {
    auto answer = test::http_request(dashboard.port(), "POST", path, {}, body,
                                     "application/x-www-form-urlencoded", 120s);
    EXPECT_EQ(answer.status, 302) << path << "\n" << dashboard.output();
    return answer;
  }

  bool monitor_running(test::TarvixProcess& dashboard) {
    auto status = test::http_get(dashboard.port(), "/status");
    return status.status == 200 && nlohmann::json::parse(status.body).value("running", false);
  }

  // The monitor's output, for failure messages.
  std::string monitor_logs() const {
    std::string text;
    for (const char* name : {"tarvix.log", "tarvix_error.log"}) {
      std::ifstream in(data_.path() / name);
      text += std::string("--- ") + name + "\n" +
              std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  }

  test::TempDir data_;
  test::EnvGuard env_;
};

TEST_F(OnboardingProcess, EachStepInItsOwnDashboardThenTheMonitorTakesOver) {
  {
    auto dashboard = start_dashboard();
    auto answer = post(*dashboard, "/primeiros-passos/credenciais",
                       "api_id=12345&api_hash=0123456789abcdef&phone=%2855%29+11+98765-4321");
    EXPECT_EQ(query_value(answer, "step"), "code");
    EXPECT_EQ(query_value(answer, "onboarding"), "1");
    EXPECT_EQ(query_value(answer, "notice"), "");
  }
  EXPECT_EQ(store::get_setting(keys::TELEGRAM_PHONE), "+5511987654321");
  {
    auto dashboard = start_dashboard();
    auto wrong = post(*dashboard, "/primeiros-passos/codigo", "code=54321");
    EXPECT_EQ(query_value(wrong, "step"), "code");
    EXPECT_EQ(query_value(wrong, "notice"),
              "Código incorreto. Confira o código enviado pelo Telegram e tente novamente.");
    EXPECT_EQ(query_value(post(*dashboard, "/primeiros-passos/codigo", "code=+12345+"), "step"),
              "password");
  }
  auto dashboard = start_dashboard();
  auto done = post(*dashboard, "/primeiros-passos/senha", "password=segredo");
  EXPECT_EQ(query_value(done, "step"), "complete");
  EXPECT_EQ(query_value(done, "onboarding"), "1");
  EXPECT_EQ(store::get_setting(keys::TELEGRAM_USERNAME), "@anasouza");
  EXPECT_EQ(store::get_setting(keys::MONITOR_ENABLED), "1");
  ASSERT_TRUE(eventually([&] { return monitor_running(*dashboard); }, 30s)) << dashboard->output();

  // The groups listed by the sign-in are there to choose from.
  auto chosen = post(*dashboard, "/grupos", "keyword=vaga&chat_ids=-1001000000001");
  EXPECT_EQ(query_value(chosen, "notice"), "Grupos monitorados atualizados.");
  EXPECT_EQ(store::selected_chat_ids(), (std::set<std::int64_t>{-1001000000001}));
  // The monitor signs in with the login made here: its heartbeat (written while a group is
  // monitored) says it is connected.
  ASSERT_TRUE(eventually(
      [&] {
        auto status = test::http_get(dashboard->port(), "/status");
        return status.status == 200 &&
               nlohmann::json::parse(status.body).value("monitor_connected", false);
      },
      90s))
      << dashboard->output() << monitor_logs();
  auto monitor_before = dashboard->children();

  // The refresh needs the session store: the monitor is stopped for it and started again.
  auto refreshed = post(*dashboard, "/grupos/atualizar");
  EXPECT_EQ(query_value(refreshed, "notice"),
            "Lista atualizada: 2 grupos e canais disponíveis no Telegram.");
  EXPECT_EQ(query_value(refreshed, "view"), "palavras");
  EXPECT_TRUE(monitor_running(*dashboard));
  EXPECT_NE(dashboard->children(), monitor_before) << "a new monitor process";

  auto tested = post(*dashboard, "/telegram/testar");
  EXPECT_EQ(query_value(tested, "notice"), "Tudo certo! Telegram conectado como @anasouza.");
  EXPECT_TRUE(monitor_running(*dashboard));
}

}  // namespace
}  // namespace tarvix
