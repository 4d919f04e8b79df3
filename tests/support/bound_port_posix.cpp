/*
 * Holds a loopback TCP port by binding a socket and never listening on it; the destructor closes
 * the descriptor.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/bound_port.h"

namespace tarvix::test {

BoundPort::BoundPort(int port) {
  const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
  if (handle < 0) throw std::runtime_error("bound port: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A throwing constructor gets no destructor call, so the socket is closed here first.
  if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(handle);
    throw std::runtime_error("bound port: cannot bind");
  }
  socket_ = static_cast<std::uintptr_t>(handle);
}

BoundPort::~BoundPort() { ::close(static_cast<int>(socket_)); }

}  // namespace tarvix::test
