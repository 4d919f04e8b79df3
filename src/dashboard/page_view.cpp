/*
 * Builds the JSON view model of the main page in one pass. Query parameters are normalised first.
 * A single read transaction then gathers the statistics, the current history page and the page's
 * settings. Only after that are the provider functions and the Telegram probe called. Settings
 * stored as text become booleans by comparing them with "1".
 */
#include "dashboard/page_view.h"

#include <algorithm>
#include <ctime>

#include "runtime/app_paths.h"
#include "runtime/release_config.h"
#include "dashboard/alert_history.h"
#include "dashboard/statistics.h"
#include "store/settings.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;

int local_year(common::TimePoint now) {
  // Flooring to whole seconds gives time_t the instant at or before now. localtime_r then converts
  // it in the process's time zone, so the footer year changes at local midnight, not at UTC
  // midnight.
  std::time_t seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  std::tm local{};
  localtime_r(&seconds, &local);
  return local.tm_year + 1900;
}

// The settings the page reads itself.
struct PageSettings {
  std::string keyword;
  std::string keyword_ignore_accents;
  std::string telegram_user_id;
  std::string telegram_username;
  std::string onboarding_completed;
  std::string native_sound;
  std::string updates_dismissed_version;
  std::string updates_install_message;
};

// Each key carries its own fallback (key.absent), so an unset setting reads as that value instead
// of failing.
PageSettings read_page_settings(store::Connection& db) {
  namespace keys = store::keys;
  auto get = [&](const keys::Key& key) { return store::get_setting(db, key.name, key.absent); };
  return PageSettings{get(keys::KEYWORD),
                      get(keys::KEYWORD_IGNORE_ACCENTS),
                      get(keys::TELEGRAM_USER_ID),
                      get(keys::TELEGRAM_USERNAME),
                      get(keys::ONBOARDING_COMPLETED),
                      get(keys::NATIVE_SOUND),
                      get(keys::UPDATES_DISMISSED_VERSION),
                      get(keys::UPDATES_INSTALL_MESSAGE)};
}

}  // namespace

std::string selected_view(const std::optional<std::string>& view) {
  // Only exact, case-sensitive entries of PAGE_VIEWS pass; "Palavras" or an empty string falls
  // back to "dashboard".
  if (view && std::find(PAGE_VIEWS.begin(), PAGE_VIEWS.end(), *view) != PAGE_VIEWS.end()) {
    return *view;
  }
  return "dashboard";
}

std::vector<std::string> configured_keywords(std::string_view keyword_setting) {
  std::string text(keyword_setting);
  // Reading ';' as ',' lets either separator work. For example, " a; b,,c " yields a, b, c: the
  // empty piece between the doubled commas is dropped.
  std::replace(text.begin(), text.end(), ';', ',');
  std::vector<std::string> keywords;
  std::string_view rest = text;
  while (true) {
    auto comma = rest.find(',');
    std::string piece = trimmed(rest.substr(0, comma));
    if (!piece.empty()) keywords.push_back(std::move(piece));
    // The piece after the last comma is kept before npos ends the loop.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return keywords;
}

json index_context(const PageQuery& query, const PageServices& services, common::TimePoint now) {
  const std::string view = selected_view(query.view);
  const HistoryFilter filter =
      history_filter(query.q.value_or(""), query.chat.value_or(""), query.keyword.value_or(""),
                     query.status.value_or(""), query.period.value_or(""));
  const int page = history_page(query.page);

  // Everything read from the database comes from one connection.
  auto [context, settings] = store::read_transaction([&](store::Connection& db) {
    json stats = page_statistics(db, now);
    HistoryPage history = counted_history(db, filter, page);
    stats["history_total"] = history.matching;
    stats["occurrences"] = std::move(history.items);
    stats["latest_alert_id"] = latest_occurrence_id(db);
    return std::pair{stats, read_page_settings(db)};
  });

  // Values of other areas may wait on a process or the network; they are asked after the
  // database connection is closed.
  const BotPageValues bot = services.providers.bot();
  const UpdatePreferences preferences = services.providers.update_preferences();

  context["view"] = view;
  context["running"] = services.providers.monitor_running();
  context["query"] = filter.query;
  // The chat text is echoed back only when the parsed filter holds a chat id, so an unusable value
  // leaves the filter box empty.
  context["chat_filter"] = filter.chat_id ? trimmed(query.chat.value_or("")) : "";
  context["keyword_filter"] = filter.keyword;
  context["status_filter"] = filter.status;
  // A period of 0 means no period filter and is shown as empty rather than "0".
  context["period_filter"] = filter.period_days ? std::to_string(filter.period_days) : "";
  context["history_page"] = page;
  context["keyword"] = settings.keyword;
  context["configured_keywords"] = configured_keywords(settings.keyword);
  context["keyword_ignore_accents"] = settings.keyword_ignore_accents == "1";
  context["bot_connected"] = bot.connected;
  context["bot_username"] = bot.username;
  context["bot_token_saved"] = bot.token_saved;
  context["app_name"] = runtime::APP_NAME;
  context["app_version"] = runtime::APP_VERSION();
  context["account_label"] =
      settings.telegram_username.empty() ? "Conta não confirmada" : settings.telegram_username;
  context["telegram_verified"] = !settings.telegram_user_id.empty();
  context["demo_mode"] = services.demo_mode;
  context["now_year"] = local_year(now);
  // The guide opens when onboarding=1 asks for it. It also opens on its own for a copy that has
  // neither finished it nor confirmed a Telegram account.
  context["onboarding_open"] =
      query.onboarding.value_or("") == "1" ||
      (settings.onboarding_completed.empty() && settings.telegram_user_id.empty());
  context["onboarding_step"] = query.step.value_or("welcome");
  context["notice"] = query.notice.value_or("");
  // On macOS this probe runs a process, which is why it comes after the transaction has closed.
  context["telegram_app_installed"] = native_telegram_available(services.desktop);
  context["telegram_download_link"] = telegram_download_link(services.desktop.os);
  context["bot_tutorial_embed_url"] = bot.tutorial_embed_url;
  context["startup_enabled"] = services.providers.startup_enabled();
  context["native_sound_enabled"] = settings.native_sound == "1";
  // Only the notificacoes view asks for a fresh update check. Every other view gets the cached
  // result.
  context["update_status"] = services.providers.update_status(view == "notificacoes");
  context["update_dismissed_version"] = settings.updates_dismissed_version;
  context["update_preferences"] = {{"notify", preferences.notify},
                                   {"automatic", preferences.automatic}};
  context["update_channel"] = runtime::UPDATE_CHANNEL();
  context["update_install_message"] = settings.updates_install_message;
  return context;
}

}  // namespace tarvix::dashboard
