// Native notification preferences and the test sound.
//
//   POST /api/preferencias/notificacao-nativa   native_enabled_preference
//        takes a JSON body with enabled; sets native_enabled; answers JSON {enabled}
//   POST /api/preferencias/som-nativo           native_sound_preference
//        takes a JSON body with enabled; sets native_sound; answers JSON {enabled}
//   POST /api/som/testar                        test_native_sound
//        takes nothing; starts the system's test sound; answers JSON {played}
//
// Malformed or missing input never fails a preference request: it turns the preference off.
#include <algorithm>
#include <cctype>

#include "common/json_truthiness.h"
#include "dashboard/routes.h"
#include "desktop/native_notifications.h"
#include "store/settings.h"

namespace tarvix::dashboard {
namespace {

// application/json, or an application/...+json type, whatever its parameters.
bool is_json_content_type(std::string type) {
  type = type.substr(0, type.find(';'));
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  type.erase(0, type.find_first_not_of(" \t"));
  type.erase(type.find_last_not_of(" \t") + 1);
  return type == "application/json" ||
         (type.starts_with("application/") && type.ends_with("+json"));
}

// The truthiness of the body's member "enabled"; the body is read only when it is declared JSON,
// and anything but a JSON object counts as false.
bool enabled_in(const Request& request) {
  auto type = request.header("Content-Type");
  if (!type || !is_json_content_type(*type)) return false;
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return false;
  auto enabled = body.find("enabled");
  return enabled != body.end() && common::json_truthy(*enabled);
}

Response set_preference(const store::keys::Key& key, const Request& request) {
  const bool enabled = enabled_in(request);
  store::set_setting(key, enabled ? "1" : "0");
  return Response::json({{"enabled", enabled}});
}

Response native_enabled_preference(const Request& request) {
  return set_preference(store::keys::NATIVE_ENABLED, request);
}

Response native_sound_preference(const Request& request) {
  return set_preference(store::keys::NATIVE_SOUND, request);
}

Response test_native_sound(Dashboard& dashboard) {
  return Response::json(
      {{"played", desktop::play_test_sound(dashboard.os(), dashboard.commands())}});
}

}  // namespace

void register_native_routes(RouteTable& routes, Dashboard& dashboard) {
  routes.add("POST", "/api/preferencias/notificacao-nativa", native_enabled_preference);
  routes.add("POST", "/api/preferencias/som-nativo", native_sound_preference);
  routes.add("POST", "/api/som/testar",
             [&dashboard](const Request&) { return test_native_sound(dashboard); });
}

}  // namespace tarvix::dashboard
