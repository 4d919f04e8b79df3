#include <sys/socket.h>

#include "platform/listen_socket.h"

namespace tarvix::platform {

// Address reuse only lets a new listener past the old connections' TIME_WAIT; SO_REUSEPORT,
// which would let two listeners share the port, stays off.
void set_exclusive_listen_options(std::uintptr_t socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace tarvix::platform
