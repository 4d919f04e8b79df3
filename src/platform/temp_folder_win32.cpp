#include <windows.h>

#include <string>
#include <system_error>

#include "platform/crypto.h"
#include "platform/temp_folder.h"
#include "platform/utf16.h"

// The user's temporary folder is private to that user; a random name that does not exist yet is
// taken, as creating a folder fails when the name is taken.
namespace tarvix::platform {

std::filesystem::path make_temp_folder(std::string_view prefix,
                                       const std::filesystem::path& base) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[8];
    random_bytes(bytes, sizeof bytes);
    std::string name(prefix);
    for (unsigned char byte : bytes) name += digits[byte % 36];
    const std::filesystem::path folder = base / to_utf16(name);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                          "temporary folder");
}

}  // namespace tarvix::platform
