/*
 * Narrows a path to owner-only bits with chmod: 0700 for a folder and 0600 otherwise, also when
 * is_directory fails.
 */
#include <sys/stat.h>

#include <system_error>

#include "platform/private_file.h"

namespace tarvix::platform {

void make_private(const std::filesystem::path& path) {
  std::error_code error;
  const bool folder = std::filesystem::is_directory(path, error);
  ::chmod(path.c_str(), folder ? 0700 : 0600);
}

}  // namespace tarvix::platform
