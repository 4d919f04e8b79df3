// The notification bot.
//
//   POST /notificacoes/salvar-bot    save_notification_bot
//        takes form bot_token; answers a notice redirect, view "notificacoes"
//   POST /notificacoes/testar-bot    test_notification_bot
//        takes header X-Requested-With; answers JSON ok and message (200, 400 or 502) when it is
//        "XMLHttpRequest", otherwise a notice redirect, view "notificacoes"
//   POST /notificacoes/excluir-bot   delete_notification_bot
//        takes nothing; answers a notice redirect, view "notificacoes"
#include "dashboard/routes.h"

namespace tarvix::dashboard {

void register_bot_routes(RouteTable& routes, Dashboard&) {
  routes.add("POST", "/notificacoes/salvar-bot", not_yet_available());
  routes.add("POST", "/notificacoes/testar-bot", not_yet_available());
  routes.add("POST", "/notificacoes/excluir-bot", not_yet_available());
}

}  // namespace tarvix::dashboard
