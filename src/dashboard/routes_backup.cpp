// The account-bound backup.
//
//   GET  /backup/baixar      download_backup
//        takes nothing; answers the backup as a JSON file download
//        ("tarvix-backup-<local date>.json", never stored by the browser's cache), or a notice
//        redirect, view "backup"
//   POST /backup/restaurar   upload_backup
//        takes the uploaded file backup_file (the server keeps at most MAX_UPLOAD_PART_BYTES of
//        it, one beyond the limit); answers a notice redirect, view "backup"
#include "dashboard/routes_backup.h"

#include <string>

#include "common/iso_time.h"
#include "dashboard/backup_service.h"
#include "dashboard/routes.h"
#include "dashboard/server.h"

namespace tarvix::dashboard {
namespace {

static_assert(MAX_UPLOAD_PART_BYTES > MAX_BACKUP_BYTES,
              "the server must keep enough of an upload to tell an oversized backup apart");

Response backup_notice(const std::string& message) {
  Notice notice;
  notice.notice = message;
  notice.view = "backup";
  return notice_redirect(notice);
}

std::string local_date_today() {
  return common::local_iso_seconds(common::now()).substr(0, 10);  // "YYYY-MM-DD"
}

}  // namespace

Response download_backup(const Request&) {
  std::string file;
  try {
    file = create_backup();
  } catch (const BackupError& error) {
    return backup_notice(error.what());
  }
  Response response;
  response.content_type = "application/json";
  response.body = std::move(file);
  response.set_header("Cache-Control", "no-store");  // the file holds the bot token
  response.set_header("Content-Disposition",
                      "attachment; filename=\"tarvix-backup-" + local_date_today() + ".json\"");
  return response;
}

Response upload_backup(const Request& request) {
  const UploadedFile* file = request.file("backup_file");
  if (file == nullptr || file->filename.empty()) return backup_notice(BACKUP_NO_FILE);
  if (file->content.size() > MAX_BACKUP_BYTES) return backup_notice(BACKUP_TOO_LARGE);
  try {
    restore_backup(file->content);
  } catch (const BackupError& error) {
    return backup_notice(error.what());
  }
  return backup_notice(BACKUP_RESTORED);
}

void register_backup_routes(RouteTable& routes, Dashboard&) {
  routes.add("GET", "/backup/baixar", download_backup);
  routes.add("POST", "/backup/restaurar", upload_backup, {"backup_file"});
}

}  // namespace tarvix::dashboard
