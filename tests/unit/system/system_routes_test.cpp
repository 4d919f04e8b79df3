/*
 * Tests the dashboard routes that switch automatic startup, check, dismiss and install updates,
 * and start a full uninstall. Each route gets a Request and a SystemRoutesContext and answers
 * either with a 302 redirect carrying a notice or with a page. The fixture wires the context to
 * the startup and uninstall systems and to a recording command runner. It also supplies update
 * hooks whose results and failures each test can set. Results are checked through the redirect
 * target, the stored settings and the rows written to system_events.
 */
#include "dashboard/routes_system.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store/database.h"
#include "store/settings.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "system/update_check.h"
#include "system/update_install.h"

namespace tarvix::dashboard {
namespace {

namespace fs = std::filesystem;
namespace keys = store::keys;
using platform::Os;

// Returns (event_type, message) pairs ordered by id, so tests compare events in the order the
// routes recorded them.
std::vector<std::pair<std::string, std::string>> events() {
  return store::read_transaction([](store::Connection& db) {
    std::vector<std::pair<std::string, std::string>> rows;
    auto query = db.prepare("SELECT event_type, message FROM system_events ORDER BY id");
    while (query.step()) rows.emplace_back(query.text(0), query.text(1));
    return rows;
  });
}

// The form is a multimap, so a test can pass the same key more than once; an empty form stands for
// a post with no fields.
Request post(std::multimap<std::string, std::string> form = {}) {
  Request request;
  request.method = "POST";
  request.form = std::move(form);
  return request;
}

// Also asserts that the answer is a redirect. A missing Location header becomes "", which then
// fails the comparison.
std::string location(const Response& response) {
  EXPECT_EQ(response.status, 302);
  return response.header("Location").value_or("");
}

// Builds the expected redirect: "/?notice=" plus the URL-encoded message, then "&view=" and
// "#fragment" only when they are given. For example, notice("x", "sistema") gives
// "/?notice=x&view=sistema".
std::string notice(const std::string& message, const std::string& view = "",
                   const std::string& fragment = "") {
  std::string text = "/?notice=" + url_encode(message);
  if (!view.empty()) text += "&view=" + view;
  if (!fragment.empty()) text += "#" + fragment;
  return text;
}

// A ready result has a 64-character digest and automatic_install_ready set; a result that is not
// ready has neither, which changes which answer install_latest_update gives.
system::UpdateResult available(bool ready) {
  system::UpdateResult result;
  result.state = "available";
  result.current_version = "2.6.0";
  result.channel = "stable";
  result.latest_version = "2.7.0";
  result.message = system::update_available_message("2.7.0");
  result.download_url = "https://downloads.example/p";
  result.sha256 = ready ? std::string(64, 'a') : "";
  result.automatic_install_ready = ready;
  result.notes = "Notas";
  return result;
}

class SystemRoutesTest : public ::testing::Test {
 protected:
  SystemRoutesTest() {
    executable_ = temp_.path() / "Tarvix.app" / "Contents" / "MacOS" / "Tarvix";
    fs::create_directories(executable_.parent_path());
    std::ofstream(executable_) << "exe";
    runner_->answer("id", 0, "501");

    // Startup uses macOS with the same layout as the startup tests. Uninstall uses another system,
    // so it refuses without running commands until a test changes it.
    context_.startup.os = Os::macos;
    context_.startup.home = temp_.path() / "home";
    context_.startup.data_dir = temp_.path() / "home" / "Library" / "Application Support" / "Tarvix";
    context_.startup.tray_command = {executable_.string(), "--tray"};
    context_.startup.app_id = "br.com.tarvix.desktop";
    context_.startup.runner = runner_;
    context_.startup.run_keys = std::make_shared<platform::MemoryRunKeyStore>();
    context_.uninstall.os = Os::other;
    context_.uninstall.runner = runner_;
    context_.stop_monitor = [this] { ++monitor_stops_; };
    context_.app_version = "2.6.0";
    context_.channel = "stable";
    // Each check counts itself and stores its result as JSON under UPDATE_LAST_RESULT before
    // returning it, so later status reads see the last check.
    context_.check = [this](const std::string&) {
      ++checks_;
      store::set_setting(keys::UPDATE_LAST_RESULT, next_check_.to_json().dump());
      return next_check_;
    };
    context_.cached = [](const std::string& version) { return system::cached_status(version, "stable"); };
    // Throws the stored failure when one is set; otherwise returns the current install message.
    context_.install = [this](const system::UpdateResult&) -> std::string {
      if (install_failure_) std::rethrow_exception(install_failure_);
      return install_message_;
    };
  }

  test::TestDatabase db_;
  test::TempDir temp_;
  fs::path executable_;
  std::shared_ptr<test::RecordingCommandRunner> runner_ = std::make_shared<test::RecordingCommandRunner>();
  SystemRoutesContext context_;
  int monitor_stops_ = 0;
  int checks_ = 0;
  system::UpdateResult next_check_ = available(true);
  std::string install_message_ = "Tarvix 2.7.0 baixado e validado. O aplicativo será reiniciado.";
  std::exception_ptr install_failure_;
};

// Switching on stores "1" and really enables the startup service.
TEST_F(SystemRoutesTest, StartupSwitchRecordsTheChoiceAndTheEvent) {
  EXPECT_EQ(location(update_startup(post({{"enabled", "1"}}), context_)),
            notice("O Tarvix iniciará junto com o computador.", "sistema"));
  EXPECT_EQ(store::get_setting(keys::STARTUP_ENABLED), "1");
  EXPECT_TRUE(system::StartupService(context_.startup).startup_enabled());

  // A value other than "1", here "true", turns startup off and stores "0". Each switch adds a
  // "sistema" event with the notice text.
  EXPECT_EQ(location(update_startup(post({{"enabled", "true"}}), context_)),
            notice("Inicialização automática desativada.", "sistema"));
  EXPECT_EQ(store::get_setting(keys::STARTUP_ENABLED), "0");
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{
                          {"sistema", "O Tarvix iniciará junto com o computador."},
                          {"sistema", "Inicialização automática desativada."}}));
}

// Switching fails on another system, so the route shows the generic notice, leaves the setting
// unset and records no event.
TEST_F(SystemRoutesTest, StartupFailureShowsTheGenericNoticeAndChangesNothing) {
  context_.startup.os = Os::other;
  EXPECT_EQ(location(update_startup(post({{"enabled", "1"}}), context_)),
            notice("Não foi possível concluir esta ação. Tente novamente; se continuar, procure o "
                   "suporte.",
                   "sistema"));
  EXPECT_EQ(store::get_setting(keys::STARTUP_ENABLED), "");
  EXPECT_TRUE(events().empty());
}

// A manual check clears an earlier dismissal and records the check's message as an "atualizacao"
// event. It then redirects to the updates section of the notificacoes view.
TEST_F(SystemRoutesTest, VerifyClearsTheDismissalAndRecordsTheResult) {
  store::set_setting(keys::UPDATES_DISMISSED_VERSION, "2.7.0");
  EXPECT_EQ(location(verify_updates(post(), context_)),
            notice("A versão 2.7.0 está disponível.", "notificacoes", "updates"));
  EXPECT_EQ(store::get_setting(keys::UPDATES_DISMISSED_VERSION), "");
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{
                          {"atualizacao", "A versão 2.7.0 está disponível."}}));
}

TEST_F(SystemRoutesTest, PreferencesAreSavedWithoutACheck) {
  // notify "1" is stored as "1", but automatic "on" is stored as "0", and no update check runs.
  EXPECT_EQ(location(save_update_preferences(post({{"notify", "1"}, {"automatic", "on"}}), context_)),
            notice("Preferências de atualização salvas neste computador.", "notificacoes", "updates"));
  EXPECT_EQ(store::get_setting(keys::UPDATES_NOTIFY), "1");
  EXPECT_EQ(store::get_setting(keys::UPDATES_AUTOMATIC), "0");
  EXPECT_EQ(checks_, 0);
}

TEST_F(SystemRoutesTest, NoticeStatusAndDismissal) {
  // The body is parsed as JSON on every call, so each status() call reflects the settings at that
  // moment.
  auto status = [this] { return nlohmann::json::parse(update_notice_status(Request{}, context_).body); };
  EXPECT_EQ(status()["message"], "Clique para verificar se existe uma versão nova.");
  EXPECT_EQ(status()["latest_version"], "");

  // After a check, status reports the stored result but stays silent until UPDATES_NOTIFY is "1".
  verify_updates(post(), context_);
  EXPECT_EQ(status()["notify"], false);  // updates_notify is off
  store::set_setting(keys::UPDATES_NOTIFY, "1");
  nlohmann::json answer = status();
  EXPECT_EQ(answer, (nlohmann::json{{"notify", true},
                                    {"current_version", "2.6.0"},
                                    {"channel", "stable"},
                                    {"latest_version", "2.7.0"},
                                    {"notes", "Notas"},
                                    {"message", "A versão 2.7.0 está disponível."}}));

  // Dismissing another version, or an empty one, still answers ok but does not hide the notice for
  // 2.7.0.
  for (const char* version : {"2.6.9", ""}) {
    EXPECT_EQ(nlohmann::json::parse(dismiss_update(post({{"version", version}}), context_).body),
              (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(status()["notify"], true) << version;
  }
  // Only dismissing the latest version stores it and turns notify off.
  dismiss_update(post({{"version", "2.7.0"}}), context_);
  EXPECT_EQ(store::get_setting(keys::UPDATES_DISMISSED_VERSION), "2.7.0");
  EXPECT_EQ(status()["notify"], false);
}

TEST_F(SystemRoutesTest, InstallAnswers) {
  // Ready: the success page with the message escaped, and the event.
  install_message_ = "Pronto <b>agora</b> & já";
  // A ready result with a successful install answers 200 with the message HTML-escaped. The raw
  // "<b>" must not appear, and the unescaped message is recorded as an event.
  Response page = install_latest_update(post(), context_);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>Atualizando Tarvix</title>"), std::string::npos);
  EXPECT_NE(page.body.find("Pronto &lt;b&gt;agora&lt;/b&gt; &amp; já"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>agora"), std::string::npos);
  EXPECT_EQ(events().back(), (std::pair<std::string, std::string>{"atualizacao", install_message_}));

  // An UpdateError from the install becomes a redirect carrying its own message.
  install_failure_ = std::make_exception_ptr(system::UpdateError(system::INSTALL_PENDING));
  EXPECT_EQ(location(install_latest_update(post(), context_)), notice(system::INSTALL_PENDING, "sistema"));

  // Available but not ready for automatic installation: the check's message.
  next_check_ = available(false);
  EXPECT_EQ(location(install_latest_update(post(), context_)),
            notice("A versão 2.7.0 está disponível.", "sistema"));

  // A failed check shows a fixed notice instead of the result's own message, "t".
  next_check_ = system::UpdateResult::error("2.6.0", "t");
  EXPECT_EQ(location(install_latest_update(post(), context_)),
            notice("Não foi possível verificar agora. O monitor continua funcionando normalmente.",
                   "sistema"));

  next_check_ = available(true);
  // Any other exception gives a 503 with a fixed body and a link back to the updates section.
  install_failure_ = std::make_exception_ptr(std::logic_error("unexpected"));
  Response unavailable = install_latest_update(post(), context_);
  EXPECT_EQ(unavailable.status, 503);
  EXPECT_EQ(unavailable.body,
            "Não foi possível preparar a atualização. O Tarvix continua disponível. "
            "<a href='/?view=notificacoes#updates'>Voltar às atualizações</a>");
}

TEST_F(SystemRoutesTest, UninstallAnswers) {
  // Both a wrong word and a missing field redirect with the prompt and do not stop the monitor.
  EXPECT_EQ(location(uninstall_completely(post({{"confirmation", "REMOVE"}}), context_)),
            notice("Digite REMOVER para confirmar a desinstalação completa."));
  EXPECT_EQ(location(uninstall_completely(post(), context_)),
            notice("Digite REMOVER para confirmar a desinstalação completa."));
  EXPECT_EQ(monitor_stops_, 0);

  // The word is accepted despite the blanks and the case. The monitor is stopped before the
  // unsupported system is reported.
  EXPECT_EQ(location(uninstall_completely(post({{"confirmation", " remover "}}), context_)),
            notice("Desinstalação automática disponível no macOS e Windows."));
  EXPECT_EQ(monitor_stops_, 1);

  context_.uninstall.os = Os::macos;  // without HOME, nothing could be found to remove
  EXPECT_EQ(location(uninstall_completely(post({{"confirmation", "REMOVER"}}), context_)),
            notice("Não foi possível localizar a pasta do usuário. Nada foi removido."));
  EXPECT_EQ(monitor_stops_, 1);

  // macOS paths on any system running the rule (the runner only records the removal).
  context_.uninstall.home = "/Users/ana";
  context_.uninstall.data_dir = "/Users/ana/Library/Application Support/Tarvix";
  // With a home and data folder set, the route stops the monitor again, starts the removal
  // detached and answers with the removal page.
  Response page = uninstall_completely(post({{"confirmation", "REMOVER"}}), context_);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, system::removal_page());
  EXPECT_EQ(monitor_stops_, 2);
  EXPECT_TRUE(runner_->calls().back().detached);
}

// Their Content-Security-Policy blocks inline styles, so they take theirs from the stylesheet.
TEST(StandalonePages, StyledOnlyFromTheStylesheet) {
  // Reads the stylesheet from the source tree, which lets the test confirm that the class the
  // pages use is defined there.
  std::ifstream css(std::filesystem::path(TARVIX_TEST_SOURCE_DIR) / "resources" / "static" / "css" /
                    "dashboard.css");
  const std::string stylesheet((std::istreambuf_iterator<char>(css)), {});
  for (const std::string& page : {update_ready_page("Reinicie."), system::removal_page()}) {
    EXPECT_EQ(page.find("<style"), std::string::npos);
    EXPECT_EQ(page.find(" style="), std::string::npos);
    EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"/static/css/dashboard.css\">"),
              std::string::npos);
    EXPECT_NE(page.find("<body class=\"standalone-page\">"), std::string::npos);
  }
  EXPECT_NE(stylesheet.find(".standalone-page"), std::string::npos);
}

}  // namespace
}  // namespace tarvix::dashboard
