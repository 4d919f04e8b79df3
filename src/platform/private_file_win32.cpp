/*
 * Does nothing, so permissions stay as the folder passes them on.
 */
#include "platform/private_file.h"

namespace tarvix::platform {

void make_private(const std::filesystem::path&) {}

}  // namespace tarvix::platform
