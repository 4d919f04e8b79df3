/*
 * Renders the dashboard template end to end against a test database and checks the resulting HTML,
 * plus a few page_display results the template relies on. RenderedPage wires together a test
 * database, a fixed time zone, a recording command runner, the Telegram desktop probe and the real
 * template directory. It turns a PageQuery into HTML through index_context and
 * page_template_context at one fixed moment. Tests write settings and alerts through the store
 * before rendering and find markers by substring search, so template edits that change those
 * markers break these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "dashboard/page_datetime.h"
#include "dashboard/page_presentation.h"
#include "dashboard/page_view.h"
#include "dashboard/templates.h"
#include "page_fixture.h"
#include "store/settings.h"
#include "support/recording_command_runner.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;

// Searching again from one past each match means overlapping matches are counted too.
std::size_t occurrences_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct RenderedPage {
  test::TestDatabase db;
  test::TimeZone zone{"UTC+3"};
  // runner must stay declared before desktop, because members are initialized in declaration order
  // and desktop is built from runner in the constructor.
  test::RecordingCommandRunner runner;
  TelegramDesktop desktop;
  // Tests may replace entries such as providers.bot before rendering to change what the page
  // shows.
  PageProviders providers = default_page_providers();
  Templates templates{std::filesystem::path(TARVIX_TEST_SOURCE_DIR) / "resources" / "templates"};

  // The default platform is other, for which the tests expect Telegram not to be detected. The
  // br_datetime filter is registered so templates can show stored times in local form.
  explicit RenderedPage(platform::Os os = platform::Os::other) : desktop{os, runner} {
    templates.add_filter("br_datetime",
                         [](const std::string& value) { return format_brazil_datetime(value); });
  }

  // Every render uses the same moment, 14:30 UTC on 1 May 2024, so the time windows and local
  // times in the output stay fixed.
  std::string render(const PageQuery& query) {
    json model = index_context(query, PageServices{desktop, providers, false},
                               test::at("2024-05-01T14:30:00Z"));
    return templates.render("dashboard.html", page_template_context(std::move(model)));
  }
};

TEST(PageRender, StoredTextIsEscapedAndTimesAreLocal) {
  RenderedPage page;
  store::set_setting("telegram_user_id", "1");
  // The stored author, message and keyword carry markup and template syntax, which the page must
  // show as escaped text.
  test::fill({.author = "<b>Eve</b>",
              .message = "<img src=x onerror=alert(1)><script>alert(2)</script>",
              .detected_at = "2024-05-01 12:00:00", .keyword = "{{keyword}}"});
  std::string html = page.render({});
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;Eve"), std::string::npos);
  EXPECT_NE(html.find("{{keyword}}"), std::string::npos);  // shown, not expanded
  // Stored at 12:00 UTC, the alert shows as 09:00 in the UTC+3 zone, which is three hours behind
  // UTC.
  EXPECT_NE(html.find("01/05/2024 09:00"), std::string::npos);
  // Twelve rect elements are expected, the same number as the hourly chart bars.
  EXPECT_EQ(occurrences_of(html, "<rect "), 12u);
  // Because telegram_user_id is stored, the onboarding dialog stays closed.
  EXPECT_EQ(html.find("id=\"onboarding\""), std::string::npos);
  EXPECT_EQ(occurrences_of(html, "<script"), 1u);  // only the external script tag
}

TEST(PageRender, EachViewShowsItsSection) {
  RenderedPage page;
  store::set_setting("telegram_user_id", "1");
  // An unknown view such as foo falls back to the dashboard history, and every view marks exactly
  // one navigation entry as current.
  const std::pair<const char*, const char*> views[] = {
      {"dashboard", "id=\"historico\""},
      {"palavras", "action=\"/grupos\""},
      {"notificacoes", "id=\"updates\""},
      {"backup", "action=\"/backup/restaurar\""},
      {"sistema", "action=\"/sistema/desinstalar\""},
      {"checklist", "id=\"checklist-title\""},
      {"atualizacoes", "action=\"/sistema/atualizacoes/verificar\""},
      {"sugestoes", "id=\"tips-title\""},
      {"foo", "id=\"historico\""},
  };
  for (const auto& [view, marker] : views) {
    std::string html = page.render({.view = view});
    EXPECT_NE(html.find(marker), std::string::npos) << view;
    EXPECT_EQ(occurrences_of(html, "aria-current=\"page\""), 1u) << view;
  }
}

TEST(PageRender, KeywordFormShowsWhetherAccentsAreIgnored) {
  RenderedPage page;
  store::set_setting("telegram_user_id", "1");
  const std::string box = "name=\"keyword_ignore_accents\" value=\"1\"";
  for (const char* stored : {"0", "1"}) {
    store::set_setting("keyword_ignore_accents", stored);
    const std::string html = page.render({.view = "palavras"});
    const auto at = html.find(box);
    ASSERT_NE(at, std::string::npos);
    // The eight characters right after the checkbox's value attribute must be " checked" exactly
    // when the stored setting is 1.
    EXPECT_EQ(html.substr(at + box.size(), 8) == " checked", stored == std::string("1")) << stored;
    EXPECT_NE(html.find("Ignorar acentos nas palavras-chave"), std::string::npos);
  }
}

TEST(PageRender, BotSectionGuidesStepByStepAndShowsAVideoOnlyWhenConfigured) {
  RenderedPage page;
  store::set_setting("telegram_user_id", "1");
  std::string html = page.render({.view = "notificacoes"});
  const char* steps[] = {"@BotFather", "/newbot", "termine em <strong>bot</strong>",
                         "copie o token", "/start", "Cole o token"};
  // Each search starts at the previous match, so the steps must appear in this order. A missing
  // step leaves last unchanged, so the later steps are still checked.
  std::size_t last = 0;
  for (const char* step : steps) {
    auto at = html.find(step, last);
    EXPECT_NE(at, std::string::npos) << step << " (in order)";
    if (at != std::string::npos) last = at;
  }
  // Without a configured video no iframe is rendered, and the test button stays disabled until a
  // bot is saved.
  EXPECT_EQ(html.find("<iframe"), std::string::npos);
  EXPECT_NE(html.find("data-bot-test-button disabled"), std::string::npos)
      << "the test button waits for a saved bot";

  // With this provider, the test expects the button to be enabled and the video URL to be
  // embedded, with its slashes escaped as &#x2F; by the template.
  page.providers.bot = [] {
    return BotPageValues{true, "meu_bot", true, "https://www.youtube-nocookie.com/embed/x?rel=0"};
  };
  html = page.render({.view = "notificacoes"});
  EXPECT_NE(html.find("<iframe src=\"https:&#x2F;&#x2F;www.youtube-nocookie.com&#x2F;embed&#x2F;x"),
            std::string::npos);
  EXPECT_EQ(html.find("data-bot-test-button disabled"), std::string::npos);
}

TEST(PageRender, OpenInTelegramOnlyWhenTheAppIsThere) {
  RenderedPage page;
  store::set_setting("telegram_user_id", "1");
  const auto id = test::fill({});
  const std::string open = "/alertas/" + std::to_string(id) + "/abrir-telegram";
  std::string html = page.render({});
  EXPECT_EQ(html.find(open), std::string::npos) << "Telegram is not detected on this system";
  EXPECT_NE(html.find("Instalar o Telegram"), std::string::npos);
  EXPECT_EQ(html.find("Telegram para Mac"), std::string::npos);

  RenderedPage mac(platform::Os::macos);  // "open -Ra Telegram" succeeds
  // The setting and the alert are written again for this fixture, and the expected route is built
  // from the new alert's own id.
  store::set_setting("telegram_user_id", "1");
  const auto mac_id = test::fill({});
  html = mac.render({});
  EXPECT_NE(html.find("/alertas/" + std::to_string(mac_id) + "/abrir-telegram"), std::string::npos);
  EXPECT_EQ(html.find("Instalar o Telegram"), std::string::npos);
}

TEST(PageRender, OnboardingStepsPostToTheirRoutes) {
  RenderedPage page;
  // Each step posts or links to its own route. The ampersand in the welcome link appears as &amp;,
  // and an unknown step shows the welcome text.
  const std::pair<const char*, const char*> steps[] = {
      {"welcome", "href=\"/?onboarding=1&amp;step=api\""},
      {"api", "action=\"/primeiros-passos/credenciais\""},
      {"code", "action=\"/primeiros-passos/codigo\""},
      {"password", "action=\"/primeiros-passos/senha\""},
      {"complete", "href=\"/?view=palavras\""},
      {"bogus", "Bem-vindo ao"},
  };
  for (const auto& [step, marker] : steps) {
    // No identity yet: the dialog opens by itself.
    std::string html = page.render({.step = step});
    EXPECT_NE(html.find("id=\"onboarding\""), std::string::npos) << step;
    EXPECT_NE(html.find(marker), std::string::npos) << step;
  }
}

TEST(PageRender, ConfirmationsAndFailuresLookDifferent) {
  RenderedPage page;
  store::set_setting("telegram_user_id", "1");
  // A success notice renders with role status and a check icon, and an error notice with role
  // alert and an alert icon, following notice_tone.
  std::string html = page.render({.notice = "Alerta excluído."});
  EXPECT_NE(html.find("class=\"notice notice-success\" id=\"notice\" role=\"status\""),
            std::string::npos);
  EXPECT_NE(html.find("aria-label=\"Feito\"><use href=\"#i-check\"/>"), std::string::npos);
  html = page.render({.notice = "Não foi possível conectar o bot. Confira o token."});
  EXPECT_NE(html.find("class=\"notice notice-error\" id=\"notice\" role=\"alert\""),
            std::string::npos);
  EXPECT_NE(html.find("aria-label=\"Erro\"><use href=\"#i-alert\"/>"), std::string::npos);
}

TEST(PagePresentation, StatusLightSaysWhyNothingIsWatched) {
  struct Case {
    bool running, demo;
    int selected;
    const char *state, *label;
    bool choose_groups;
  };
  // The light shows running when groups are selected and asks the user to choose groups when none
  // are. In demo mode with none selected it shows demonstration, and whenever the monitor is not
  // running it reads paused, whatever the demo flag or selection.
  const Case cases[] = {
      {true, false, 3, "is-running", "Monitor ativo", false},
      {true, false, 0, "is-attention", "Nenhum grupo selecionado", true},
      {true, true, 0, "is-demo", "Demonstração", false},
      {false, false, 0, "is-stopped", "Monitor pausado", false},
      {false, true, 3, "is-stopped", "Monitor pausado", false},
  };
  for (const auto& c : cases) {
    json status = page_display({{"view", "dashboard"},
                                {"running", c.running},
                                {"demo_mode", c.demo},
                                {"selected_count", c.selected}})["status"];
    EXPECT_EQ(status["state"], c.state) << c.label;
    EXPECT_EQ(status["label"], c.label);
    EXPECT_EQ(status["choose_groups"], c.choose_groups) << c.label;
  }
}

TEST(PagePresentation, KeywordChipsAreTheEntriesTheMonitorMatches) {
  json model = {{"view", "palavras"},
                {"keyword", "pix\nboleto;  frete grátis,\r\n,pix"},
                {"configured_keywords", {"pix\nboleto", "frete grátis", "pix"}}};
  json display = page_display(model);
  // Keywords are split on newlines, semicolons and commas, trimmed, and emptied pieces are
  // dropped. The chips keep the repeated pix, while the history filter lists each keyword once.
  const json expected = {"pix", "boleto", "frete grátis", "pix"};
  EXPECT_EQ(display["keyword_chips"], expected);
  EXPECT_TRUE(display["has"]["keyword_chips"]);
  json filter_values = json::array();
  for (const auto& option : display["history_view"]["keywords"])
    filter_values.push_back(option["value"]);
  EXPECT_EQ(filter_values, json({"pix", "boleto", "frete grátis"}));
  // A keyword made only of separators and whitespace yields no chips.
  EXPECT_FALSE(page_display({{"view", "palavras"}, {"keyword", " ;\n"}})["has"]["keyword_chips"]);
}

TEST(PagePresentation, ChartBarsScaleToTheLargestHour) {
  json model = {{"view", "dashboard"},
                {"activity",
                 {{"labels", {"00:00", "01:00", "02:00", "03:00", "04:00", "05:00", "06:00",
                              "07:00", "08:00", "09:00", "10:00", "11:00"}},
                  {"values", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 4}}}}};
  json chart = page_display(model)["chart"];
  ASSERT_EQ(chart["bars"].size(), 12u);
  EXPECT_EQ(chart["total"], 6);
  const json& tallest = chart["bars"][11];
  const json& half = chart["bars"][10];
  // The largest value, 4, reaches from y down to the baseline, and the value 2 gets exactly half
  // that height. Zero hours are marked empty, and the bar with 2 is marked minor while the tallest
  // bar is not.
  EXPECT_EQ(tallest["y"].get<int>() + tallest["height"].get<int>(), chart["baseline"]);
  EXPECT_EQ(half["height"].get<int>() * 2, tallest["height"].get<int>());
  EXPECT_TRUE(chart["bars"][0]["empty"]);
  EXPECT_FALSE(chart["bars"][11]["minor"]);
  EXPECT_TRUE(chart["bars"][10]["minor"]);
  // The description spells out every hour's count and the total as text.
  EXPECT_EQ(chart["description"],
            "Alertas por hora: 00:00: 0, 01:00: 0, 02:00: 0, 03:00: 0, 04:00: 0, 05:00: 0, "
            "06:00: 0, 07:00: 0, 08:00: 0, 09:00: 0, 10:00: 2, 11:00: 4. Total: 6 alerta(s).");
}

}  // namespace
}  // namespace tarvix::dashboard
