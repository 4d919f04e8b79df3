/*
 * No scheme registry exists here, so every scheme counts as unregistered.
 */
#include "platform/link_handler.h"

namespace tarvix::platform {

bool link_handler_registered(const std::string&) { return false; }

}  // namespace tarvix::platform
