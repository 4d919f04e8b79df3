// Monitor control, health and the frame's own pages.
//
//   GET  /status            status
//        takes nothing; answers JSON {running, monitor_connected, monitor_error}; the liveness
//        probe of the tray and the launcher, so it never waits on the network
//   POST /monitor/<action>  monitor_action
//        takes action "start" or "stop" (anything else changes nothing); answers 302 to the
//        same-origin Referer (its path and query), or to "/" without one
//   POST /sistema/sair      quit_completely
//        takes nothing; stops the monitor and answers 204 with no body; the process ends 0.2 s
//        later ("dashboard-exit")
//   GET  /termos            terms
//        takes nothing; answers terms.html
#include <chrono>
#include <thread>

#include "dashboard/guard.h"
#include "dashboard/routes.h"
#include "platform/background_thread.h"
#include "store/settings.h"

namespace tarvix::dashboard {
namespace {

constexpr auto EXIT_DELAY = std::chrono::milliseconds(200);

Response status(Dashboard& dashboard) {
  MonitorStatus current = monitor_status(dashboard.supervisor());
  return Response::json({{"running", current.running},
                         {"monitor_connected", current.monitor_connected},
                         {"monitor_error", current.monitor_error}});
}

Response monitor_action(Dashboard& dashboard, const Request& request) {
  const std::string action = request.path_param("action");
  if (action == "start") {
    store::set_setting(store::keys::MONITOR_ENABLED, "1");
    dashboard.supervisor().start_monitor();
  } else if (action == "stop") {
    store::set_setting(store::keys::MONITOR_ENABLED, "0");
    dashboard.supervisor().stop_monitor();
  }
  return Response::redirect(same_origin_referer(request).value_or("/"));
}

// monitor_enabled is left as it is, so the next dashboard starts the monitor again.
Response quit_completely(Dashboard& dashboard) {
  dashboard.supervisor().stop_monitor();
  std::thread([exit = dashboard.exit_process] {
    platform::name_this_thread("dashboard-exit");
    std::this_thread::sleep_for(EXIT_DELAY);
    if (exit) exit();
  }).detach();
  return Response::empty(204);
}

Response terms(Dashboard& dashboard) {
  return Response::html(dashboard.templates().render("terms.html", nlohmann::json::object()));
}

}  // namespace

void register_monitor_routes(RouteTable& routes, Dashboard& dashboard) {
  routes.add("GET", "/status", [&dashboard](const Request&) { return status(dashboard); });
  routes.add("POST", "/monitor/<action>", [&dashboard](const Request& request) {
    return monitor_action(dashboard, request);
  });
  routes.add("POST", "/sistema/sair",
             [&dashboard](const Request&) { return quit_completely(dashboard); });
  routes.add("GET", "/termos", [&dashboard](const Request&) { return terms(dashboard); });
}

}  // namespace tarvix::dashboard
