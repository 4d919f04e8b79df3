// Writing to a pipe or socket whose reader has gone must fail that write only, never end the
// process.
#pragma once

namespace tarvix::platform {

// Where the system ends a process on such a write (SIGPIPE), turns that off for the process.
void ignore_broken_pipes();

}  // namespace tarvix::platform
