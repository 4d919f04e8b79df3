/*
 * Other systems have no DLL search directory, so the action simply runs.
 */
#include "platform/dll_search_path.h"

namespace tarvix::platform {

bool with_default_dll_search(const std::function<bool()>& action) { return action(); }

}  // namespace tarvix::platform
