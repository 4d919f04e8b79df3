#include "platform/open_url.h"

namespace tarvix::platform {

// The shell's URL handler, started as a program of its own: it opens web addresses in the default
// browser and other schemes (tg: links) in their registered handler, and whatever it does never
// holds up this process. Going through the runner keeps the opener replaceable in tests.
bool open_url(CommandRunner& runner, const std::string& url) {
  return runner.start_detached({"rundll32.exe", "url.dll,FileProtocolHandler", url});
}

}  // namespace tarvix::platform
