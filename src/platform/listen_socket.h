// Options of the dashboard's listening socket: a restarted dashboard can take its port again at
// once, while a second one running at the same time cannot share it.
#pragma once

#include <cstdint>

namespace tarvix::platform {

// `socket` is the system's socket handle (a descriptor, or a SOCKET on Windows).
void set_exclusive_listen_options(std::uintptr_t socket);

}  // namespace tarvix::platform
