/*
 * Ignores SIGPIPE for the whole process, so such writes fail with an error instead.
 */
#include <csignal>

#include "platform/broken_pipe.h"

namespace tarvix::platform {

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tarvix::platform
