// The DLL search directory of the process (Windows). A program started from the process inherits
// it, so an installer must be started with the system default in place.
#pragma once

#include <functional>

namespace tarvix::platform {

// Runs `action` with the DLL search directory reset to the system default and sets the earlier
// directory back afterwards, whatever the outcome. Elsewhere it only runs `action`.
bool with_default_dll_search(const std::function<bool()>& action);

}  // namespace tarvix::platform
