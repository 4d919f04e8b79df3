/*
 * Checks how the dashboard's index page context is built from query parameters, stored settings
 * and replaceable providers, and how the Telegram desktop app is detected and asked to open an
 * alert. PageFixture holds a test database, a recording command runner and a TelegramDesktop for
 * the "other" system. Each context call goes through index_context with a fixed clock of
 * 2024-05-01 14:30 UTC. Settings written with store::set_setting before a call show up in the next
 * context, and lambdas assigned to page.providers stand in for the monitor and update checks. The
 * Telegram tests read the recorded commands and calls to see which probes and launches ran.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dashboard/page_telegram_app.h"
#include "dashboard/page_view.h"
#include "page_fixture.h"
#include "store/settings.h"
#include "support/recording_command_runner.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;

struct PageFixture {
  test::TestDatabase db;
  test::RecordingCommandRunner runner;
  // With Os::other the app probe reports the client as unavailable, so these contexts never depend
  // on an installed Telegram.
  TelegramDesktop desktop{platform::Os::other, runner};
  PageProviders providers = default_page_providers();

  // The demo flag reaches the context as demo_mode, and the fixed instant is why now_year comes
  // out as 2024.
  json context(const PageQuery& query, bool demo = false) {
    return index_context(query, PageServices{desktop, providers, demo},
                         test::at("2024-05-01T14:30:00Z"));
  }
};

TEST(PageView, ContextHasExactlyTheTemplateVariables) {
  PageFixture page;
  json context = page.context({});
  std::set<std::string> names;
  for (const auto& [name, value] : context.items()) names.insert(name);
  // Comparing whole sets catches both missing and extra keys, so adding a template variable means
  // adding its name here too.
  const std::set<std::string> expected = {
      "view", "occurrences", "chats", "alerts_24h", "selected_count", "avg_delay", "top_groups",
      "keyword_stats", "keyword_details", "total_messages", "activity", "running", "query",
      "chat_filter", "keyword", "configured_keywords", "bot_connected", "bot_username",
      "bot_token_saved", "app_name", "app_version", "first_alert", "last_alert", "account_label",
      "telegram_verified", "demo_mode", "now_year", "onboarding_open", "onboarding_step",
      "notice", "telegram_app_installed", "telegram_download_link", "bot_tutorial_embed_url",
      "startup_enabled", "system_events", "native_sound_enabled", "update_status",
      "update_dismissed_version", "update_preferences", "update_channel",
      "update_install_message",
      // the history's pages, filters and the live feed's starting point
      "history_total", "history_page", "latest_alert_id", "keyword_filter", "status_filter",
      "period_filter",
      // the keyword form's accent choice
      "keyword_ignore_accents"};
  EXPECT_EQ(names, expected);

  // A fresh copy: nothing configured, the onboarding opens by itself.
  EXPECT_EQ(context["view"], "dashboard");
  EXPECT_EQ(context["app_name"], "Tarvix");
  // With no Telegram user id or username stored, the label is the unconfirmed-account text and
  // telegram_verified stays false.
  EXPECT_EQ(context["account_label"], "Conta não confirmada");
  EXPECT_EQ(context["telegram_verified"], false);
  EXPECT_EQ(context["onboarding_open"], true);
  EXPECT_EQ(context["onboarding_step"], "welcome");
  EXPECT_EQ(context["native_sound_enabled"], true);
  EXPECT_EQ(context["update_status"]["state"], "not_checked");
  EXPECT_EQ(context["update_preferences"], json({{"notify", false}, {"automatic", false}}));
  // For Os::other the link is the generic desktop page, unlike the per-system links checked
  // further down.
  EXPECT_EQ(context["telegram_download_link"], "https://desktop.telegram.org/");
  EXPECT_EQ(context["now_year"], 2024);
  EXPECT_EQ(context["notice"], "");
}

TEST(PageView, QueryParametersAndSettings) {
  PageFixture page;
  // A stored user id and username mark the account as verified and make the username its label;
  // native_sound "0" turns the sound off.
  store::set_setting("telegram_user_id", "123");
  store::set_setting("telegram_username", "@ana");
  store::set_setting("native_sound", "0");
  // Splitting is on ';' and ',' with each piece trimmed: " pix", " boleto", "", "erro ", "  " and
  // "pix\nteste" give four keywords, because the newline is not a separator.
  store::set_setting("keyword", " pix; boleto,,erro ;  ,pix\nteste");
  page.providers.monitor_running = [] { return true; };
  bool fresh_check = false;
  // Records whether the page asked for a fresh update check or for the stored status.
  page.providers.update_status = [&](bool fresh) {
    fresh_check = fresh;
    return not_checked_update_status();
  };

  // An unknown view "foo" falls back to dashboard, q is trimmed to "erro", and the non-numeric
  // chat "abc" leaves the filter empty. A verified account keeps the onboarding closed even though
  // the step is passed through.
  json context = page.context({.view = "foo", .q = "  erro ", .chat = "abc", .step = "code",
                               .notice = "Olá"}, true);
  EXPECT_EQ(context["view"], "dashboard");
  EXPECT_EQ(context["query"], "erro");
  EXPECT_EQ(context["chat_filter"], "");
  EXPECT_EQ(context["account_label"], "@ana");
  EXPECT_EQ(context["telegram_verified"], true);
  EXPECT_EQ(context["onboarding_open"], false);
  EXPECT_EQ(context["onboarding_step"], "code");
  EXPECT_EQ(context["notice"], "Olá");
  EXPECT_EQ(context["running"], true);
  EXPECT_EQ(context["demo_mode"], true);
  EXPECT_EQ(context["native_sound_enabled"], false);
  EXPECT_EQ(context["configured_keywords"], json({"pix", "boleto", "erro", "pix\nteste"}));
  EXPECT_FALSE(fresh_check);

  // The notificacoes view asks for a fresh update status, the chat id is trimmed, and onboarding=1
  // reopens the onboarding for a verified account.
  context = page.context({.view = "notificacoes", .chat = " -100123 ", .onboarding = "1"});
  EXPECT_EQ(context["view"], "notificacoes");
  EXPECT_EQ(context["chat_filter"], "-100123");
  EXPECT_EQ(context["onboarding_open"], true);
  EXPECT_TRUE(fresh_check);
}

// Only empty or blank pieces are dropped; repeats keep their order and count, so "a,a" gives two
// entries.
TEST(PageView, ConfiguredKeywordsDropEmptyPieces) {
  EXPECT_EQ(configured_keywords(""), std::vector<std::string>{});
  EXPECT_EQ(configured_keywords(" ; ,"), std::vector<std::string>{});
  EXPECT_EQ(configured_keywords("a,,b;"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(configured_keywords("a,a"), (std::vector<std::string>{"a", "a"}));
}

// On macOS the probe is `open -Ra Telegram`, and a nonzero answer for "open" makes the app
// unavailable. On Windows the injected link-handler check decides, and an exception from it counts
// as unavailable instead of escaping.
TEST(TelegramDesktopApp, AvailabilityAndDownloadBySystem) {
  test::RecordingCommandRunner runner;
  TelegramDesktop mac{platform::Os::macos, runner};
  EXPECT_TRUE(native_telegram_available(mac));
  EXPECT_EQ(runner.commands().back(), (std::vector<std::string>{"open", "-Ra", "Telegram"}));
  runner.answer("open", 1);
  EXPECT_FALSE(native_telegram_available(mac));

  TelegramDesktop windows{platform::Os::windows, runner, [] { return true; }};
  EXPECT_TRUE(native_telegram_available(windows));
  windows.tg_link_handler_registered = []() -> bool { throw std::runtime_error("registry"); };
  EXPECT_FALSE(native_telegram_available(windows));
  EXPECT_FALSE(native_telegram_available(TelegramDesktop{platform::Os::other, runner}));

  EXPECT_EQ(telegram_download_link(platform::Os::windows),
            "https://telegram.org/dl/desktop/win64");
  EXPECT_EQ(telegram_download_link(platform::Os::macos),
            "https://desktop.telegram.org/download?os=macos");
}

TEST(TelegramDesktopApp, OpeningAnAlertGivesItsNotice) {
  test::TestDatabase db;
  test::RecordingCommandRunner runner;
  TelegramDesktop mac{platform::Os::macos, runner};
  auto channel = test::fill({.chat_id = -1001234567890, .message_id = 55});
  auto basic = test::fill({.chat_id = -4001, .message_id = 7});

  EXPECT_EQ(open_alert_in_telegram(mac, 999), "Alerta não encontrado.");
  EXPECT_EQ(open_alert_in_telegram(mac, basic),
            "Este grupo não oferece um link direto para a mensagem.");
  // A successful open on macOS runs two commands: the availability probe, then `open -a Telegram`
  // with the link.
  const auto before = runner.commands().size();
  EXPECT_EQ(open_alert_in_telegram(mac, channel), "Mensagem enviada para o aplicativo Telegram.");
  auto commands = runner.commands();
  ASSERT_EQ(commands.size(), before + 2);
  EXPECT_EQ(commands.back(), (std::vector<std::string>{"open", "-a", "Telegram",
                                                       "tg://privatepost?channel=1234567890&post=55"}));

  // When the probe fails, no launch is attempted, so the runner records the probe alone.
  test::RecordingCommandRunner missing;
  missing.answer("open", 1);
  TelegramDesktop mac_without_telegram{platform::Os::macos, missing};
  EXPECT_EQ(open_alert_in_telegram(mac_without_telegram, channel),
            "Instale o Telegram para Mac para abrir a mensagem diretamente no aplicativo.");
  EXPECT_EQ(missing.commands().size(), 1u);  // only the probe

  // On Windows the link goes to the system opener and shows up in calls() with the link as the
  // last argument, not as an `open` command.
  test::RecordingCommandRunner shell;
  TelegramDesktop windows{platform::Os::windows, shell, [] { return true; }};
  EXPECT_EQ(open_alert_in_telegram(windows, channel),
            "Mensagem enviada para o aplicativo Telegram.");
  ASSERT_EQ(shell.calls().size(), 1u);  // handed to the system opener
  EXPECT_EQ(shell.calls()[0].argv.back(), "tg://privatepost?channel=1234567890&post=55");
}

}  // namespace
}  // namespace tarvix::dashboard
