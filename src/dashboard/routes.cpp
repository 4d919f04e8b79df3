/*
 * Adds every area's routes to one table and then the static-file route. Each area registers its
 * own routes with the same Dashboard. A later add for the same method and pattern replaces an
 * earlier one, so the order of registration decides which handler wins.
 */
#include "dashboard/routes.h"

#include "runtime/app_paths.h"
#include "dashboard/static_files.h"

namespace tarvix::dashboard {

void register_all_routes(RouteTable& routes, Dashboard& dashboard) {
  register_page_routes(routes, dashboard);
  register_onboarding_routes(routes, dashboard);
  register_bot_routes(routes, dashboard);
  register_backup_routes(routes, dashboard);
  register_native_routes(routes, dashboard);
  register_system_routes(routes, dashboard);
  register_monitor_routes(routes, dashboard);

  // GET /static/<path>: a file of the resource folder's static/, nothing outside it.
  routes.add("GET", "/static/<path:file>", [](const Request& request) {
    // The <path:file> pattern hands the rest of the path, which may be several segments, to
    // serve_static_file as one value relative to that folder.
    return serve_static_file(runtime::resource_dir() / "static", request.path_param("file"), request);
  });
}

}  // namespace tarvix::dashboard
