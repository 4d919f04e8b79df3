// The handlers of the system area (start at login, updates, complete removal), with everything
// they reach outside the request gathered in one context so that tests run them on any system
// and against a local update feed.
#pragma once

#include <functional>
#include <string>

#include "dashboard/dashboard.h"
#include "dashboard/http.h"
#include "dashboard/page_providers.h"
#include "system/startup_service.h"
#include "system/uninstall.h"
#include "system/update_result.h"

namespace tarvix::dashboard {

inline constexpr const char* STARTUP_ON_MESSAGE = "O Tarvix iniciará junto com o computador.";
inline constexpr const char* STARTUP_OFF_MESSAGE = "Inicialização automática desativada.";
inline constexpr const char* UPDATE_PREFERENCES_SAVED =
    "Preferências de atualização salvas neste computador.";
inline constexpr const char* INSTALL_UNAVAILABLE_TEXT =
    "Não foi possível preparar a atualização. O Tarvix continua disponível. "
    "<a href='/?view=notificacoes#updates'>Voltar às atualizações</a>";

struct SystemRoutesContext {
  system::StartupSystem startup;
  system::UninstallSystem uninstall;
  std::function<void()> stop_monitor;
  std::string app_version;  // APP_VERSION
  std::string channel;      // UPDATE_CHANNEL
  std::function<system::UpdateResult(const std::string& current_version)> check;   // check_for_updates
  std::function<system::UpdateResult(const std::string& current_version)> cached;  // cached_status
  std::function<std::string(const system::UpdateResult&)> install;                // install_update
};

// The context of this process: the dashboard's system, runner and supervision, the build's feed.
SystemRoutesContext system_routes_context(Dashboard& dashboard);

Response update_startup(const Request& request, SystemRoutesContext& context);
Response verify_updates(const Request& request, SystemRoutesContext& context);
Response save_update_preferences(const Request& request, SystemRoutesContext& context);
Response update_notice_status(const Request& request, SystemRoutesContext& context);
Response dismiss_update(const Request& request, SystemRoutesContext& context);
Response install_latest_update(const Request& request, SystemRoutesContext& context);
Response uninstall_completely(const Request& request, SystemRoutesContext& context);

// The page shown once an update has been handed over; the message is HTML-escaped.
std::string update_ready_page(const std::string& message);

// The main page's values this area owns: start at login, the update record (a fresh check for
// the updates section, the cached one otherwise) and the update preferences.
void provide_system_page_values(PageProviders& providers, const SystemRoutesContext& context);

}  // namespace tarvix::dashboard
