// Onboarding (Telegram sign-in) and the choice of groups and keywords.
//
//   POST /grupos                        update_groups
//        takes form keyword, chat_ids (repeated); answers a notice redirect, view "palavras"
//   POST /grupos/desmarcar              deselect_all_groups
//        takes nothing; answers a notice redirect, view "palavras"
//   POST /palavras/limpar               clear_all_keywords
//        takes nothing; answers a notice redirect, view "palavras"
//   POST /grupos/atualizar              refresh_groups
//        takes nothing; answers a notice redirect, view "palavras"
//   POST /primeiros-passos/credenciais  onboarding_credentials
//        takes form api_id, api_hash, phone; answers a redirect with onboarding and step
//   POST /primeiros-passos/codigo       onboarding_code
//        takes form code; answers a redirect with onboarding and step
//   POST /primeiros-passos/senha        onboarding_password
//        takes form password; answers a redirect with onboarding and step
//   POST /telegram/testar               test_telegram
//        takes nothing; answers a notice redirect
//   POST /configuracoes                 update_settings
//        takes form keyword, bot_token, chat_ids (repeated), groups_included; answers a notice
//        redirect, view "palavras"
//
// Every handler that uses the Telegram session store holds
// dashboard.supervisor().hold_session_store() for the whole operation and releases it before
// it starts the monitor again.
#include "dashboard/routes.h"

namespace tarvix::dashboard {

void register_onboarding_routes(RouteTable& routes, Dashboard&) {
  routes.add("POST", "/grupos", not_yet_available());
  routes.add("POST", "/grupos/desmarcar", not_yet_available());
  routes.add("POST", "/palavras/limpar", not_yet_available());
  routes.add("POST", "/grupos/atualizar", not_yet_available());
  routes.add("POST", "/primeiros-passos/credenciais", not_yet_available());
  routes.add("POST", "/primeiros-passos/codigo", not_yet_available());
  routes.add("POST", "/primeiros-passos/senha", not_yet_available());
  routes.add("POST", "/telegram/testar", not_yet_available());
  routes.add("POST", "/configuracoes", not_yet_available());
}

}  // namespace tarvix::dashboard
