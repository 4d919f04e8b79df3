// The launcher's access to start at login on this system.
#pragma once

#include <memory>

#include "app/launcher.h"

namespace tarvix::app {

std::unique_ptr<StartupOperations> make_system_startup();

}  // namespace tarvix::app
