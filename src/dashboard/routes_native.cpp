// Native notification preferences.
//
//   POST /api/preferencias/notificacao-nativa   native_enabled_preference
//        takes a JSON body with enabled; answers JSON {enabled}
//   POST /api/preferencias/som-nativo           native_sound_preference
//        takes a JSON body with enabled; answers JSON {enabled}
//   POST /api/som/testar                        test_native_sound
//        takes nothing; answers JSON {played}
#include "dashboard/routes.h"

namespace tarvix::dashboard {

void register_native_routes(RouteTable& routes, Dashboard&) {
  routes.add("POST", "/api/preferencias/notificacao-nativa", not_yet_available());
  routes.add("POST", "/api/preferencias/som-nativo", not_yet_available());
  routes.add("POST", "/api/som/testar", not_yet_available());
}

}  // namespace tarvix::dashboard
