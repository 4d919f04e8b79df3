/*
 * Creates a private temporary folder with mkdtemp.
 */
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/temp_folder.h"

namespace tarvix::platform {

std::filesystem::path make_temp_folder(std::string_view prefix,
                                       const std::filesystem::path& parent) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the returned pattern
  // is the new path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  return pattern;
}

}  // namespace tarvix::platform
