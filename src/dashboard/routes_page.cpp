// The main page and the alert views.
//
//   GET  /                                        index
//        takes query view, q, chat, onboarding, step, notice; answers dashboard.html
//   GET  /alertas/<int:occurrence_id>/abrir-telegram   open_alert_in_telegram
//        takes the occurrence id; answers a notice redirect after handing the link to Telegram
//   POST /alertas/<int:occurrence_id>/excluir     delete_alert
//        takes the occurrence id; answers a redirect to the same-origin Referer (its path and
//        query), or a notice redirect
//   POST /alertas/limpar                          clear_alerts
//        takes nothing; answers a notice redirect
//   GET  /api/alertas                             recent_alerts
//        takes query after, and q and chat from the Referer's query; answers JSON {alerts: [...]}
//
// This area also registers the template filter br_datetime on dashboard.templates().
#include <memory>

#include "dashboard/alert_history.h"
#include "dashboard/page_datetime.h"
#include "dashboard/page_presentation.h"
#include "dashboard/page_telegram_app.h"
#include "dashboard/page_view.h"
#include "dashboard/bot.h"
#include "dashboard/guard.h"
#include "dashboard/routes.h"
#include "dashboard/routes_system.h"

namespace tarvix::dashboard {
namespace {

// What the page's handlers share for the life of the process.
struct PageArea {
  Dashboard& dashboard;
  TelegramDesktop desktop;
  PageProviders providers;
};

std::int64_t occurrence_id(const Request& request) {
  // The route accepts digits only, at most 18 of them, so the id always fits.
  return read_integer(request.path_param("occurrence_id")).value_or(0);
}

// A notice redirect to the main page without a view.
Response notice_only(std::string text) {
  Notice notice;
  notice.notice = std::move(text);
  return notice_redirect(notice);
}

Response index(PageArea& area, const Request& request) {
  PageQuery query{request.query_value("view"),       request.query_value("q"),
                  request.query_value("chat"),       request.query_value("onboarding"),
                  request.query_value("step"),       request.query_value("notice")};
  nlohmann::json model =
      index_context(query, PageServices{area.desktop, area.providers, area.dashboard.demo_mode()});
  return Response::html(
      area.dashboard.templates().render("dashboard.html", page_template_context(std::move(model))));
}

Response open_alert(PageArea& area, const Request& request) {
  return notice_only(open_alert_in_telegram(area.desktop, occurrence_id(request)));
}

Response delete_alert(const Request& request) {
  delete_occurrence(occurrence_id(request));
  if (auto back = same_origin_referer(request)) return Response::redirect(*back);
  return notice_only("Alerta excluído.");
}

Response clear_alerts() {
  const std::int64_t removed = clear_occurrences();
  return notice_only("Lista limpa: " + std::to_string(removed) + " alerta(s) removido(s).");
}

Response recent_alerts_feed(const Request& request) {
  const std::int64_t after = feed_after(request.query_value("after"));
  const HistoryFilter filter = filter_from_referer(request.header("Referer"));
  nlohmann::json feed = store::read_transaction([&](store::Connection& db) {
    return recent_alerts(db, after, filter, common::now());
  });
  Response response = Response::json(nlohmann::json::object());
  // Message texts come from strangers: bytes that are not UTF-8 are replaced, never fatal.
  response.body = feed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

}  // namespace

void register_page_routes(RouteTable& routes, Dashboard& dashboard) {
  dashboard.templates().add_filter("br_datetime", [](const std::string& value) {
    return format_brazil_datetime(value);
  });

  auto area = std::make_shared<PageArea>(PageArea{
      dashboard, TelegramDesktop{dashboard.os(), dashboard.commands()}, default_page_providers()});
  area->providers.monitor_running = [&dashboard] {
    return dashboard.supervisor().monitor_running();
  };
  provide_system_page_values(area->providers, system_routes_context(dashboard));
  area->providers.bot = bot_page_values;

  routes.add("GET", "/", [area](const Request& request) { return index(*area, request); });
  routes.add("GET", "/alertas/<int:occurrence_id>/abrir-telegram",
             [area](const Request& request) { return open_alert(*area, request); });
  routes.add("POST", "/alertas/<int:occurrence_id>/excluir", delete_alert);
  routes.add("POST", "/alertas/limpar", [](const Request&) { return clear_alerts(); });
  routes.add("GET", "/api/alertas", recent_alerts_feed);
}

}  // namespace tarvix::dashboard
