#include "platform/replace_file.h"

namespace tarvix::platform {

// rename(2) replaces an existing target atomically.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::rename(from, to);
}

}  // namespace tarvix::platform
