// Route registration, one function per area of the dashboard, each in its own routes_<area>.cpp.
// An area registers every route it owns, with its handler, or with not_yet_available() (404)
// while that handler is not built; registering the path keeps the 405 for a wrong method right.
//
// Handlers take the Dashboard for process state and return a Response; domain errors with a
// finished Portuguese message become a notice redirect in the handler, anything else escaping
// becomes the generic 500 page (route_table.h).
#pragma once

#include "dashboard/dashboard.h"
#include "dashboard/route_table.h"

namespace tarvix::dashboard {

void register_page_routes(RouteTable& routes, Dashboard& dashboard);        // routes_page.cpp
void register_onboarding_routes(RouteTable& routes, Dashboard& dashboard);  // routes_onboarding.cpp
void register_bot_routes(RouteTable& routes, Dashboard& dashboard);         // routes_bot.cpp
void register_backup_routes(RouteTable& routes, Dashboard& dashboard);      // routes_backup.cpp
void register_native_routes(RouteTable& routes, Dashboard& dashboard);      // routes_native.cpp
void register_system_routes(RouteTable& routes, Dashboard& dashboard);      // routes_system.cpp
void register_monitor_routes(RouteTable& routes, Dashboard& dashboard);     // routes_monitor.cpp

// Every area, plus the static files under /static/ from the resource folder's static/.
void register_all_routes(RouteTable& routes, Dashboard& dashboard);

}  // namespace tarvix::dashboard
