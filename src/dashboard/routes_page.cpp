// The main page and the alert views.
//
//   GET  /                                        index
//        takes query view, q, chat, onboarding, step, notice; answers dashboard.html
//   GET  /alertas/<int:occurrence_id>/abrir-telegram   open_alert_in_telegram
//        takes the occurrence id; answers a notice redirect after handing the link to Telegram
//   POST /alertas/<int:occurrence_id>/excluir     delete_alert
//        takes the occurrence id; answers a redirect to the same-origin Referer's path and
//        query with the notice "Alerta excluído." and the history's fragment (the history
//        itself when the Referer is missing or foreign)
//   GET  /alertas/exportar.csv                    export_alerts
//        takes query q, chat, palavra, entrega, periodo; answers the matching history as CSV
//   POST /alertas/limpar                          clear_alerts
//        takes nothing; answers a notice redirect
//   GET  /api/alertas                             recent_alerts
//        takes query after, and q and chat from the Referer's query; answers JSON {alerts: [...]}
//
// This area also registers the template filter br_datetime on dashboard.templates().
#include <ctime>
#include <memory>

#include "dashboard/alert_export.h"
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
                  request.query_value("step"),       request.query_value("notice"),
                  request.query_value("pagina"),     request.query_value("palavra"),
                  request.query_value("entrega"),    request.query_value("periodo")};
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
  return Response::redirect(deleted_alert_location(same_origin_referer(request)));
}

std::string local_date_today() {
  std::time_t seconds = std::time(nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

Response export_alerts(const Request& request) {
  const HistoryFilter filter =
      history_filter(request.query_value("q").value_or(""),
                     request.query_value("chat").value_or(""),
                     request.query_value("palavra").value_or(""),
                     request.query_value("entrega").value_or(""),
                     request.query_value("periodo").value_or(""));
  Response response;
  response.content_type = "text/csv; charset=utf-8";
  response.body = store::read_transaction(
      [&](store::Connection& db) { return history_csv(db, filter); });
  response.set_header("Content-Disposition",
                      "attachment; filename=\"tarvix-alertas-" + local_date_today() + ".csv\"");
  return response;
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
  routes.add("GET", "/alertas/exportar.csv", export_alerts);
  routes.add("GET", "/api/alertas", recent_alerts_feed);
}

}  // namespace tarvix::dashboard
