// The view model of the main page: exactly the variables the template dashboard.html receives,
// as JSON, so that tests read the page's content without HTML.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/iso_time.h"
#include "dashboard/page_providers.h"
#include "dashboard/page_telegram_app.h"

namespace tarvix::dashboard {

inline constexpr std::array<std::string_view, 8> PAGE_VIEWS = {
    "dashboard", "palavras", "notificacoes", "backup",
    "sistema",   "checklist", "atualizacoes", "sugestoes"};

// The query parameters of GET /; an absent parameter is nothing.
struct PageQuery {
  std::optional<std::string> view = std::nullopt;
  std::optional<std::string> q = std::nullopt;
  std::optional<std::string> chat = std::nullopt;
  std::optional<std::string> onboarding = std::nullopt;
  std::optional<std::string> step = std::nullopt;
  std::optional<std::string> notice = std::nullopt;
  // The history's page and narrowing filters.
  std::optional<std::string> page = std::nullopt;
  std::optional<std::string> keyword = std::nullopt;  // palavra
  std::optional<std::string> status = std::nullopt;   // entrega
  std::optional<std::string> period = std::nullopt;   // periodo
};

struct PageServices {
  const TelegramDesktop& desktop;
  const PageProviders& providers;
  bool demo_mode = false;
};

// One of the eight views; anything else is "dashboard".
std::string selected_view(const std::optional<std::string>& view);

// The keyword setting with ";" read as ",", split at ",", pieces trimmed, empty ones dropped.
std::vector<std::string> configured_keywords(std::string_view keyword_setting);

// The template context of `index`.
nlohmann::json index_context(const PageQuery& query, const PageServices& services,
                             common::TimePoint now = common::now());

}  // namespace tarvix::dashboard
