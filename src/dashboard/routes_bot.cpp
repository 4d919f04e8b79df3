// The notification bot.
//
//   POST /notificacoes/salvar-bot    save_notification_bot
//        takes form bot_token; answers a notice redirect, view "notificacoes"
//   POST /notificacoes/testar-bot    test_notification_bot
//        takes header X-Requested-With; answers JSON ok and message (200, 400 or 502) when it is
//        "XMLHttpRequest", otherwise a notice redirect, view "notificacoes"
//   POST /notificacoes/excluir-bot   delete_notification_bot
//        takes nothing; answers a notice redirect, view "notificacoes"
#include "dashboard/bot.h"
#include "dashboard/routes.h"

namespace tarvix::dashboard {
namespace {

constexpr const char* VIEW = "notificacoes";

Response to_notifications(std::string notice) {
  Notice redirect;
  redirect.notice = std::move(notice);
  redirect.view = VIEW;
  return notice_redirect(redirect);
}

Response save_bot(const Request& request) {
  return to_notifications(save_notification_bot(request.form_value("bot_token").value_or("")));
}

Response test_bot(const Request& request) {
  const bool wants_json = request.header("X-Requested-With") == "XMLHttpRequest";
  const BotTestOutcome outcome = test_notification_bot();
  if (outcome == BotTestOutcome::not_configured) {
    if (wants_json) {
      return Response::json({{"ok", false}, {"message", "Configure e salve o token primeiro."}}, 400);
    }
    return to_notifications("Configure e salve o bot primeiro.");
  }
  const bool sent = outcome == BotTestOutcome::sent;
  const std::string message =
      sent ? "Mensagem de teste enviada ao celular."
           : "Não foi possível enviar a mensagem de teste pelo bot. Abra o bot no Telegram, toque "
             "em Iniciar e salve o token novamente.";
  if (wants_json) return Response::json({{"ok", sent}, {"message", message}}, sent ? 200 : 502);
  return to_notifications(message);
}

Response delete_bot(const Request&) { return to_notifications(delete_notification_bot()); }

}  // namespace

void register_bot_routes(RouteTable& routes, Dashboard&) {
  routes.add("POST", "/notificacoes/salvar-bot", save_bot);
  routes.add("POST", "/notificacoes/testar-bot", test_bot);
  routes.add("POST", "/notificacoes/excluir-bot", delete_bot);
}

}  // namespace tarvix::dashboard
