/*
 * Checks the two backup routes over a test database. download_backup answers with the backup as a
 * dated JSON attachment, and redirects with a notice when no Telegram account is confirmed.
 * upload_backup takes the backup_file upload, tries to restore it and always redirects to the
 * backup view with a notice that tells the outcome. Expected redirects are built through
 * notice_redirect, so expected and actual Location headers use the same encoding.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/iso_time.h"
#include "dashboard/backup_service.h"
#include "dashboard/http.h"
#include "dashboard/routes_backup.h"
#include "store/settings.h"
#include "support/test_database.h"

namespace tarvix::dashboard {
namespace {

// Builds the Location header that a notice redirect to the backup view carries, so route answers
// can be compared with it.
std::string backup_notice_location(const std::string& message) {
  Notice notice;
  notice.notice = message;
  notice.view = "backup";
  return notice_redirect(notice).header("Location").value_or("");
}

Request upload(std::optional<UploadedFile> file) {
  Request request;
  request.method = "POST";
  request.path = "/backup/restaurar";
  // Leaving file unset sends a request without the backup_file field, as the first upload case
  // needs.
  if (file) request.files.emplace("backup_file", std::move(*file));
  return request;
}

class BackupRoutes : public ::testing::Test {
 protected:
  BackupRoutes() {
    store::set_setting("telegram_user_id", "4242");
    store::set_setting("keyword", "pix");
  }
  test::TestDatabase database_;
};

TEST_F(BackupRoutes, DownloadIsADatedJsonAttachment) {
  Response response = download_backup(Request{});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "application/json");
  // The first ten characters of the local ISO timestamp are the date that the file name carries.
  const std::string today = common::local_iso_seconds(common::now()).substr(0, 10);
  EXPECT_EQ(response.header("Content-Disposition"),
            "attachment; filename=\"tarvix-backup-" + today + ".json\"");
  EXPECT_NE(response.body.find("\"keyword\": \"pix\""), std::string::npos);
  EXPECT_EQ(response.header("Cache-Control"), "no-store");  // it carries the bot token

  store::set_setting("telegram_user_id", "");
  response = download_backup(Request{});
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.header("Location"),
            backup_notice_location("Confirme a conta do Telegram antes de usar o backup."));
}

TEST_F(BackupRoutes, UploadAnswersEachOutcomeOnTheBackupView) {
  // at_limit pads a valid backup to exactly MAX_BACKUP_BYTES, which the assertion pins at
  // 2,000,000; the case with one more blank crosses the limit by one byte.
  const std::string valid = create_backup();
  // Trailing blanks keep the file valid JSON at any size.
  const std::string at_limit = valid + std::string(MAX_BACKUP_BYTES - valid.size(), ' ');
  ASSERT_EQ(at_limit.size(), 2'000'000u);

  struct Case {
    const char* name;
    std::optional<UploadedFile> file;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"no file field", std::nullopt, "Escolha um arquivo de backup."},
      {"file without a name", UploadedFile{"", "application/json", valid},
       "Escolha um arquivo de backup."},
      {"valid", UploadedFile{"b.json", "application/json", valid},
       "Backup restaurado com segurança."},
      {"exactly 2,000,000 bytes", UploadedFile{"b.json", "application/json", at_limit},
       "Backup restaurado com segurança."},
      {"2,000,001 bytes", UploadedFile{"b.json", "application/json", at_limit + " "},
       "O arquivo ultrapassa o limite de 2 MB."},
      {"damaged", UploadedFile{"b.json", "application/json", "{"},
       "Arquivo de backup inválido ou danificado."},
  };
  for (const auto& c : cases) {
    // Resetting keyword before each case shows whether that upload restored anything: only a
    // restore brings back pix.
    store::set_setting("keyword", "outra");
    Response response = upload_backup(upload(c.file));
    EXPECT_EQ(response.status, 302) << c.name;
    EXPECT_EQ(response.header("Location"), backup_notice_location(c.notice)) << c.name;
    const bool restored = c.notice == "Backup restaurado com segurança.";
    EXPECT_EQ(store::get_setting("keyword"), restored ? "pix" : "outra") << c.name;
  }
}

}  // namespace
}  // namespace tarvix::dashboard
