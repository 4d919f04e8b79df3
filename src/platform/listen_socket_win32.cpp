#include <winsock2.h>

#include "platform/listen_socket.h"

namespace tarvix::platform {

// On Windows SO_REUSEADDR would let another process bind the same port and take connections;
// exclusive use refuses a second listener (connections in TIME_WAIT do not block a restart).
void set_exclusive_listen_options(std::uintptr_t socket) {
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace tarvix::platform
