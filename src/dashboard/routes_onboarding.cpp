// Onboarding (Telegram sign-in) and the choice of groups and keywords.
//
//   POST /grupos                        update_groups
//        takes form keyword, keyword_ignore_accents (present when ticked), chat_ids (repeated);
//        answers a notice redirect, view "palavras"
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
#include <memory>

#include "dashboard/groups.h"
#include "dashboard/onboarding.h"
#include "dashboard/routes.h"

namespace tarvix::dashboard {
namespace {

std::string field(const Request& request, const char* name) {
  return request.form_value(name).value_or("");
}

SettingsForm settings_form(const Request& request) {
  SettingsForm form;
  form.keyword = field(request, "keyword");
  form.bot_token = field(request, "bot_token");
  form.chat_ids = request.form_values("chat_ids");
  form.groups_included = request.form_value("groups_included").has_value();
  return form;
}

}  // namespace

void register_onboarding_routes(RouteTable& routes, Dashboard& dashboard) {
  auto onboarding = std::make_shared<Onboarding>(dashboard.supervisor(), dashboard.demo_mode());
  auto answer = [onboarding](Notice (*step)(Onboarding&, const Request&)) -> Handler {
    return [onboarding, step](const Request& request) {
      return notice_redirect(step(*onboarding, request));
    };
  };

  routes.add("POST", "/grupos", [](const Request& request) {
    const bool ignore_accents = request.form_value("keyword_ignore_accents").has_value();
    return notice_redirect(
        update_groups(field(request, "keyword"), request.form_values("chat_ids"), ignore_accents));
  });
  routes.add("POST", "/grupos/desmarcar",
             [](const Request&) { return notice_redirect(deselect_all_groups()); });
  routes.add("POST", "/palavras/limpar",
             [](const Request&) { return notice_redirect(clear_all_keywords()); });
  routes.add("POST", "/configuracoes", [&dashboard](const Request& request) {
    return notice_redirect(update_settings(settings_form(request), dashboard.supervisor()));
  });

  routes.add("POST", "/grupos/atualizar",
             answer([](Onboarding& o, const Request&) { return o.refresh_groups(); }));
  routes.add("POST", "/primeiros-passos/credenciais", answer([](Onboarding& o, const Request& r) {
               return o.credentials(field(r, "api_id"), field(r, "api_hash"), field(r, "phone"));
             }));
  routes.add("POST", "/primeiros-passos/codigo",
             answer([](Onboarding& o, const Request& r) { return o.code(field(r, "code")); }));
  routes.add("POST", "/primeiros-passos/senha", answer([](Onboarding& o, const Request& r) {
               return o.password(field(r, "password"));
             }));
  routes.add("POST", "/telegram/testar",
             answer([](Onboarding& o, const Request&) { return o.test_telegram(); }));
}

}  // namespace tarvix::dashboard
