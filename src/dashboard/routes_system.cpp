// Start at login, update checks and installation, complete removal.
//
//   POST /sistema/inicializacao               update_startup
//        takes form enabled; answers a notice redirect, view "sistema"
//   POST /sistema/atualizacoes/verificar      verify_updates
//        takes nothing; answers a notice redirect, view "notificacoes", fragment "updates"
//   POST /sistema/atualizacoes/preferencias   save_update_preferences
//        takes form notify, automatic; answers a notice redirect, view "notificacoes", fragment
//        "updates"
//   GET  /sistema/atualizacoes/status         update_notice_status
//        takes nothing; answers JSON notify, current_version, channel, latest_version, notes,
//        message
//   POST /sistema/atualizacoes/adiar          dismiss_update
//        takes form version; answers JSON {ok}
//   POST /sistema/atualizacoes/instalar       install_latest_update
//        takes nothing; answers an HTML page, a notice redirect (view "sistema") or a short HTML
//        text with status 503
//   POST /sistema/desinstalar                 uninstall_completely
//        takes form confirmation; answers an HTML page or a notice redirect
//
// The update worker is started from here: dashboard.on_start(...) runs before the monitor is
// started, and never in demo mode.
#include "dashboard/routes.h"

namespace tarvix::dashboard {

void register_system_routes(RouteTable& routes, Dashboard&) {
  routes.add("POST", "/sistema/inicializacao", not_yet_available());
  routes.add("POST", "/sistema/atualizacoes/verificar", not_yet_available());
  routes.add("POST", "/sistema/atualizacoes/preferencias", not_yet_available());
  routes.add("GET", "/sistema/atualizacoes/status", not_yet_available());
  routes.add("POST", "/sistema/atualizacoes/adiar", not_yet_available());
  routes.add("POST", "/sistema/atualizacoes/instalar", not_yet_available());
  routes.add("POST", "/sistema/desinstalar", not_yet_available());
}

}  // namespace tarvix::dashboard
