// The account-bound backup.
//
//   GET  /backup/baixar      download_backup
//        takes nothing; answers the backup as a JSON file download, or a notice redirect, view
//        "backup"
//   POST /backup/restaurar   upload_backup
//        takes the uploaded file backup_file (request.file("backup_file"); the server keeps at
//        most MAX_UPLOAD_PART_BYTES of it, one beyond the limit); answers a notice redirect,
//        view "backup"
#include "dashboard/routes.h"

namespace tarvix::dashboard {

void register_backup_routes(RouteTable& routes, Dashboard&) {
  routes.add("GET", "/backup/baixar", not_yet_available());
  routes.add("POST", "/backup/restaurar", not_yet_available());
}

}  // namespace tarvix::dashboard
