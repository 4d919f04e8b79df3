/*
 * POSIX test child: output needs no mode change, and SIGTERM can be ignored.
 */
#include <csignal>

#include "child/system.h"

namespace tarvix::test::child {

void write_bytes_unchanged() {}

void ignore_end_request() { std::signal(SIGTERM, SIG_IGN); }

}  // namespace tarvix::test::child
