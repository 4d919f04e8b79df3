// Opens an address in the user's default browser (or a document in its default program).
#pragma once

#include <string>

#include "platform/command_runner.h"

namespace tarvix::platform {

// Asks the system to open the address; false when no opener could be started. On this system it
// runs `xdg-open`, found on PATH (tests put a recording one there).
bool open_url(CommandRunner& runner, const std::string& url);

}  // namespace tarvix::platform
