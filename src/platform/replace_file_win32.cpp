#include <windows.h>

#include <system_error>

#include "platform/replace_file.h"

namespace tarvix::platform {

// The C runtime's rename refuses an existing target; MoveFileExW replaces it, and writes the
// change through before it returns.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw std::filesystem::filesystem_error(
        "cannot replace", from, to,
        std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  }
}

}  // namespace tarvix::platform
