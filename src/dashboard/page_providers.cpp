/*
 * Default answers for the page's provider functions, used until an area plugs in its own. Each
 * lambda returns the unconfigured state, and the update provider ignores its fresh-check flag.
 */
#include "dashboard/page_providers.h"

#include "runtime/release_config.h"

namespace tarvix::dashboard {

nlohmann::json not_checked_update_status() {
  // Built anew on each call, so it always carries the running version.
  return {{"state", "not_checked"},
          {"current_version", runtime::APP_VERSION()},
          {"message", "Clique para verificar se existe uma versão nova."},
          {"checked_at", ""}};
}

PageProviders default_page_providers() {
  PageProviders providers;
  providers.monitor_running = [] { return false; };
  providers.bot = [] { return BotPageValues{}; };
  providers.startup_enabled = [] { return false; };
  providers.update_status = [](bool) { return not_checked_update_status(); };
  providers.update_preferences = [] { return UpdatePreferences{}; };
  return providers;
}

}  // namespace tarvix::dashboard
