// Opens an address in the user's default browser (or a document in its default program).
#pragma once

#include <string>

#include "platform/command_runner.h"

namespace tarvix::platform {

// Asks the system to open the address; false when no opener could be started. It runs the
// system's opener through the runner: `rundll32.exe url.dll,FileProtocolHandler` on Windows,
// `xdg-open` found on PATH elsewhere (tests put a recording one there).
bool open_url(CommandRunner& runner, const std::string& url);

}  // namespace tarvix::platform
