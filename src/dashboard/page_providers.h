// The values of the main page that other areas of the dashboard own. The page asks these
// functions on every load; an area plugs its own function in where the page's routes are
// registered. Until it does, the defaults give the state of a copy where nothing is configured.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvix::dashboard {

struct BotPageValues {
  bool connected = false;
  std::string username;
  bool token_saved = false;
  std::string tutorial_embed_url;
};

struct UpdatePreferences {
  bool notify = false;
  bool automatic = false;
};

struct PageProviders {
  // Whether the monitor process runs.
  std::function<bool()> monitor_running;
  // The notification bot's state and the embeddable tutorial video address.
  std::function<BotPageValues()> bot;
  // Whether start at login is configured for this copy.
  std::function<bool()> startup_enabled;
  // The update result record: a fresh check when asked for, else the cached result.
  std::function<nlohmann::json(bool fresh_check)> update_status;
  std::function<UpdatePreferences()> update_preferences;
};

// Monitor stopped, no bot, no start at login, updates "not_checked" with both preferences off.
PageProviders default_page_providers();

// The update record of a copy that has never checked.
nlohmann::json not_checked_update_status();

}  // namespace tarvix::dashboard
