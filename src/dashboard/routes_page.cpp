// The main page and the alert views.
//
//   GET  /                                        index
//        takes query view, q, chat, onboarding, step, notice; answers dashboard.html
//   GET  /alertas/<int:occurrence_id>/abrir-telegram   open_alert_in_telegram
//        takes the occurrence id; answers a notice redirect after handing the link to Telegram
//   POST /alertas/<int:occurrence_id>/excluir     delete_alert
//        takes the occurrence id; answers a redirect to the Referer, or a notice redirect
//   POST /alertas/limpar                          clear_alerts
//        takes nothing; answers a notice redirect
//   GET  /api/alertas                             recent_alerts
//        takes query after, and q and chat from the Referer's query; answers JSON {alerts: [...]}
//
// This area also registers the template filter br_datetime on dashboard.templates().
#include "dashboard/routes.h"

namespace tarvix::dashboard {

void register_page_routes(RouteTable& routes, Dashboard&) {
  routes.add("GET", "/", not_yet_available());
  routes.add("GET", "/alertas/<int:occurrence_id>/abrir-telegram", not_yet_available());
  routes.add("POST", "/alertas/<int:occurrence_id>/excluir", not_yet_available());
  routes.add("POST", "/alertas/limpar", not_yet_available());
  routes.add("GET", "/api/alertas", not_yet_available());
}

}  // namespace tarvix::dashboard
