// The handlers of the backup area, callable without a server.
#pragma once

#include <cstddef>

#include "dashboard/http.h"

namespace tarvix::dashboard {

// Larger uploads are refused unread; the server keeps one byte more of a file part, which is
// how a larger file is told apart.
inline constexpr std::size_t MAX_BACKUP_BYTES = 2'000'000;

inline constexpr const char* BACKUP_NO_FILE = "Escolha um arquivo de backup.";
inline constexpr const char* BACKUP_TOO_LARGE = "O arquivo ultrapassa o limite de 2 MB.";
inline constexpr const char* BACKUP_RESTORED = "Backup restaurado com segurança.";

Response download_backup(const Request& request);
Response upload_backup(const Request& request);

}  // namespace tarvix::dashboard
