/*
 * Starts xdg-open detached, so this process never waits for the opener.
 */
#include "platform/open_url.h"

namespace tarvix::platform {

bool open_url(CommandRunner& runner, const std::string& url) {
  return runner.start_detached({"xdg-open", url});
}

}  // namespace tarvix::platform
