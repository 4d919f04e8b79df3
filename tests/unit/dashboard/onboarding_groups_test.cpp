// The keyword and group forms and the settings form, through the dashboard's route table, with a
// fake Bot API on loopback for the token check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "dashboard/dashboard.h"
#include "dashboard/groups.h"
#include "dashboard/route_table.h"
#include "dashboard/routes.h"
#include "dashboard/supervision.h"
#include "platform/process.h"
#include "store/chats.h"
#include "store/database.h"
#include "store/settings.h"
#include "support/env_guard.h"
#include "support/local_https_server.h"
#include "support/own_arguments.h"
#include "support/process_helpers.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace tarvix::dashboard {
namespace {

namespace keys = store::keys;
using Ids = std::set<std::int64_t>;

constexpr std::int64_t kVagas = -1001000000001;
constexpr std::int64_t kOfertas = -1002000000002;
constexpr std::int64_t kFamilia = -4001;
constexpr const char* kToken = "123456:ABC-def_ghi";

std::string setting(const keys::Key& key) { return store::get_setting(key); }

// The query of a redirect's Location, decoded.
std::multimap<std::string, std::string> redirect_query(const Response& response) {
  std::string location = response.header("Location").value_or("");
  auto question = location.find('?');
  return question == std::string::npos ? std::multimap<std::string, std::string>{}
                                       : parse_urlencoded(location.substr(question + 1));
}

std::string query_value(const Response& response, const std::string& name) {
  auto query = redirect_query(response);
  auto found = query.find(name);
  return found == query.end() ? "" : found->second;
}

// The monitor these forms start is this test program again, running only the test below: it
// sleeps, as a monitor runs, until the supervisor ends it.
constexpr const char* STAND_IN_MONITOR = "--stand-in-monitor";

TEST(GroupFormsStandInMonitor, Run) {
  const auto arguments = test::own_arguments();
  if (std::ranges::find(arguments, STAND_IN_MONITOR) == arguments.end()) {
    GTEST_SKIP() << "started by the group forms as their monitor";
  }
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

class GroupForms : public ::testing::Test {
 protected:
  GroupForms()
      : supervisor_(supervisor_config(), commands_),
        templates_(data_.path()),
        dashboard_(false, platform::Os::other, supervisor_, commands_, templates_) {
    register_onboarding_routes(routes_, dashboard_);
    store::write_transaction([](store::Connection& db) {
      for (auto [id, name, selected] :
           {std::tuple{kVagas, "Vagas Dev", 1}, std::tuple{kOfertas, "Canal Ofertas", 0},
            std::tuple{kFamilia, "Família", 1}}) {
        db.execute("INSERT INTO chats (chat_id, name, kind, selected) VALUES (?, ?, 'grupo', ?)",
                   id, name, selected);
      }
    });
    store::set_setting(keys::KEYWORD, "pix");
  }
  ~GroupForms() override { supervisor_.stop_monitor(); }

  SupervisorConfig supervisor_config() {
    SupervisorConfig config;
    config.data_dir = data_.path();
    config.monitor_command = {common::path_to_utf8(platform::current_executable()),
                              "--gtest_filter=GroupFormsStandInMonitor.Run", STAND_IN_MONITOR};
    config.os = platform::Os::other;
    config.internet_probe = [] { return true; };
    return config;
  }

  Response post(const std::string& path, const std::string& body = "") {
    Request request;
    request.method = "POST";
    request.path = path;
    request.form = parse_urlencoded(body);
    return routes_.dispatch(request);
  }

  // A fake Bot API whose getMe and getUpdates answer as given (status and body).
  void serve_bot(std::pair<int, std::string> get_me, std::pair<int, std::string> get_updates) {
    bot_api_.emplace(data_.path(), test::LocalHttpsServer::Scheme::http);
    for (auto [method, answer] :
         {std::pair{"getMe", get_me}, std::pair{"getUpdates", get_updates}}) {
      bot_api_->route(std::string("/bot") + kToken + "/" + method, [answer](const auto&) {
        test::Reply reply;
        reply.status = answer.first;
        reply.body = answer.second;
        return reply;
      });
    }
    env_.set("TARVIX_TELEGRAM_BOT_API_BASE", bot_api_->url(""));
  }

  test::TestDatabase database_;
  test::TempDir data_;
  test::EnvGuard env_;
  test::RecordingCommandRunner commands_;
  MonitorSupervisor supervisor_;
  Templates templates_;
  Dashboard dashboard_;
  RouteTable routes_;
  std::optional<test::LocalHttpsServer> bot_api_;
};

TEST_F(GroupForms, GroupsFormReplacesTheSelectionAndKeepsAnEmptyKeyword) {
  struct Case {
    std::string body;
    std::string keyword;  // after the request
    Ids selected;
    std::string notice;
  };
  store::set_setting(keys::KEYWORD, "");
  const std::vector<Case> cases = {
      {"keyword=&chat_ids=-4001", "", {kFamilia}, GROUPS_UPDATED_NO_KEYWORDS},
      {"keyword=+boleto%2C+pix+&chat_ids=-1002000000002&chat_ids=-1002000000002&chat_ids=999",
       "boleto, pix",
       {kOfertas},
       GROUPS_UPDATED},
      // An emptied field keeps the saved list, and the notice says so.
      {"keyword=&chat_ids=+-4001+&chat_ids=%2B999",
       "boleto, pix",
       {kFamilia},
       GROUPS_UPDATED_KEYWORDS_KEPT},
      {"keyword=+%0A+&chat_ids=-4001", "boleto, pix", {kFamilia}, GROUPS_UPDATED_KEYWORDS_KEPT},
      {"keyword=pix&chat_ids=-1001000000001&chat_ids=99999999999999999999",
       "pix",
       {kVagas},
       GROUPS_UPDATED},
      {"keyword=pix", "pix", {}, GROUPS_UPDATED},
  };
  for (const auto& c : cases) {
    Response response = post("/grupos", c.body);
    EXPECT_EQ(response.status, 302) << c.body;
    EXPECT_EQ(query_value(response, "notice"), c.notice) << c.body;
    EXPECT_EQ(query_value(response, "view"), "palavras");
    EXPECT_EQ(setting(keys::KEYWORD), c.keyword) << c.body;
    EXPECT_EQ(store::selected_chat_ids(), c.selected) << c.body;
  }
}

TEST_F(GroupForms, GroupsFormSavesWhetherKeywordsIgnoreAccents) {
  EXPECT_EQ(setting(keys::KEYWORD_IGNORE_ACCENTS), "0");
  // An unticked box is absent from the form; an empty keyword list keeps the list, not the box.
  const std::pair<std::string, std::string> cases[] = {
      {"keyword=promo%C3%A7%C3%A3o&keyword_ignore_accents=1&chat_ids=-4001", "1"},
      {"keyword=promo%C3%A7%C3%A3o&chat_ids=-4001", "0"},
      {"keyword=&keyword_ignore_accents=1", "1"},
  };
  for (const auto& [body, stored] : cases) {
    EXPECT_EQ(post("/grupos", body).status, 302) << body;
    EXPECT_EQ(setting(keys::KEYWORD_IGNORE_ACCENTS), stored) << body;
  }
  EXPECT_EQ(setting(keys::KEYWORD), "promoção");
}

TEST_F(GroupForms, ANonNumericChatIdFailsTheRequestAndKeepsTheSelection) {
  const std::pair<std::string, std::string> requests[] = {
      {"/grupos", "keyword=boleto&chat_ids=-4001&chat_ids=abc"},
      {"/configuracoes", "keyword=boleto&groups_included=1&chat_ids=-4001&chat_ids=1.5"},
  };
  for (const auto& [path, body] : requests) {
    store::set_setting(keys::KEYWORD, "pix");
    EXPECT_EQ(post(path, body).status, 500) << path;
    EXPECT_EQ(setting(keys::KEYWORD), "boleto") << path << ": saved before the ids are read";
    EXPECT_EQ(store::selected_chat_ids(), (Ids{kVagas, kFamilia})) << path;
  }
}

TEST_F(GroupForms, DeselectAndClearTouchOnlyTheirPart) {
  Response deselect = post("/grupos/desmarcar");
  EXPECT_EQ(query_value(deselect, "notice"), GROUPS_DESELECTED);
  EXPECT_EQ(query_value(deselect, "view"), "palavras");
  EXPECT_TRUE(store::selected_chat_ids().empty());
  EXPECT_EQ(setting(keys::KEYWORD), "pix");

  post("/grupos", "chat_ids=-4001");
  Response clear = post("/palavras/limpar");
  EXPECT_EQ(query_value(clear, "notice"), KEYWORDS_CLEARED);
  EXPECT_EQ(query_value(clear, "view"), "palavras");
  EXPECT_EQ(store::get_setting(keys::KEYWORD.name, "ausente"), "");
  EXPECT_EQ(store::selected_chat_ids(), (Ids{kFamilia}));
}

TEST_F(GroupForms, SettingsFormSavesKeywordAndGroupsOnlyWhenIncluded) {
  store::set_setting(keys::TELEGRAM_USER_ID, "5000001");
  store::set_setting(keys::MONITOR_ENABLED, "0");

  Response empty = post("/configuracoes", "keyword=+&groups_included=1&chat_ids=-1002000000002");
  EXPECT_EQ(query_value(empty, "notice"), KEYWORD_REQUIRED);
  EXPECT_EQ(setting(keys::KEYWORD), "pix");
  EXPECT_EQ(store::selected_chat_ids(), (Ids{kVagas, kFamilia}));
  EXPECT_FALSE(supervisor_.monitor_running());

  Response kept = post("/configuracoes", "keyword=boleto&chat_ids=-1002000000002");
  EXPECT_EQ(query_value(kept, "notice"), SETTINGS_SAVED);
  EXPECT_EQ(query_value(kept, "view"), "palavras");
  EXPECT_EQ(setting(keys::KEYWORD), "boleto");
  EXPECT_EQ(store::selected_chat_ids(), (Ids{kVagas, kFamilia})) << "no groups_included";
  EXPECT_EQ(setting(keys::MONITOR_ENABLED), "1");
  EXPECT_TRUE(supervisor_.monitor_running());

  post("/configuracoes", "keyword=boleto&groups_included=&chat_ids=-1002000000002");
  EXPECT_EQ(store::selected_chat_ids(), (Ids{kOfertas}));
  post("/configuracoes", "keyword=boleto&groups_included=1");
  EXPECT_TRUE(store::selected_chat_ids().empty());
}

TEST_F(GroupForms, SettingsFormLinksTheBotOnlyWhenAPrivateChatWroteToIt) {
  store::set_setting(keys::TELEGRAM_USER_ID, "5000001");
  store::set_setting(keys::MONITOR_ENABLED, "0");
  store::set_setting(keys::BOT_USERNAME, "@antigo_bot");
  const std::string me = R"({"ok": true, "result": {"id": 123456, "username": "meu_bot"}})";
  const std::string updates = R"({"ok": true, "result": [
      {"update_id": 1, "message": {"chat": {"id": 111, "type": "private"}}},
      {"update_id": 2, "message": {"chat": {"id": -4001, "type": "group"}}},
      {"update_id": 3, "channel_post": {"chat": {"id": -100555, "type": "channel"}}},
      {"update_id": 4, "message": {"chat": {"id": 222, "type": "private"}}},
      {"update_id": 5, "my_chat_member": {"chat": {"id": 333, "type": "private"}}}]})";

  struct Case {
    const char* what;
    std::pair<int, std::string> get_me;
    std::pair<int, std::string> get_updates;
    const char* notice;
  };
  const std::vector<Case> failures = {
      {"no private chat", {200, me}, {200, R"({"ok": true, "result": []})"}, BOT_START_NEEDED},
      {"refused token",
       {401, R"({"ok": false, "error_code": 401})"},
       {200, updates},
       BOT_CHECK_FAILED},
      {"ok false", {200, me}, {200, R"({"ok": false, "error_code": 409})"}, BOT_CHECK_FAILED},
      {"html page", {200, me}, {200, "<html>erro</html>"}, BOT_CHECK_FAILED},
      {"no result list", {200, me}, {200, R"({"ok": true, "result": {}})"}, BOT_CHECK_FAILED},
  };
  for (const auto& c : failures) {
    serve_bot(c.get_me, c.get_updates);
    Response response = post("/configuracoes", std::string("keyword=boleto&bot_token=+") + kToken);
    EXPECT_EQ(query_value(response, "notice"), c.notice) << c.what;
    EXPECT_EQ(query_value(response, "view"), "palavras") << c.what;
    EXPECT_EQ(setting(keys::KEYWORD), "boleto") << c.what;
    EXPECT_EQ(setting(keys::BOT_TOKEN), "") << c.what;
    EXPECT_EQ(setting(keys::MONITOR_ENABLED), "0") << c.what;
    EXPECT_FALSE(supervisor_.monitor_running()) << c.what;
  }

  // Nothing listens on the address: the check fails without an answer.
  bot_api_.reset();
  env_.set("TARVIX_TELEGRAM_BOT_API_BASE", "http://127.0.0.1:" + std::to_string(test::free_port()));
  EXPECT_EQ(
      query_value(post("/configuracoes", std::string("keyword=x&bot_token=") + kToken), "notice"),
      BOT_CHECK_FAILED);

  // A token that could reshape the method address is never sent.
  serve_bot({200, me}, {200, updates});
  EXPECT_EQ(query_value(post("/configuracoes", "keyword=x&bot_token=1%3Aa%2F..%2FgetMe"), "notice"),
            BOT_CHECK_FAILED);
  EXPECT_TRUE(bot_api_->requests().empty());

  Response linked =
      post("/configuracoes", std::string("keyword=boleto&bot_token=+") + kToken + "+");
  EXPECT_EQ(query_value(linked, "notice"), SETTINGS_SAVED);
  EXPECT_EQ(setting(keys::BOT_TOKEN), kToken);
  EXPECT_EQ(setting(keys::BOT_CHAT_ID), "222");
  EXPECT_EQ(setting(keys::BOT_USERNAME), "@antigo_bot");
  EXPECT_EQ(setting(keys::MONITOR_ENABLED), "1");
  EXPECT_TRUE(supervisor_.monitor_running());
}

}  // namespace
}  // namespace tarvix::dashboard
