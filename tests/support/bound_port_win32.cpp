/*
 * Holds a loopback TCP port with a bound Winsock socket that is never listened on. Each object
 * makes its own WSAStartup, which the destructor pairs with WSACleanup.
 */
#include <winsock2.h>

#include <stdexcept>

#include "support/bound_port.h"

namespace tarvix::test {

BoundPort::BoundPort(int port) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("bound port: no sockets");
  const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET) {
    ::WSACleanup();
    throw std::runtime_error("bound port: no socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each failure path undoes what came before it, the socket and WSAStartup, because a constructor
  // that throws gets no destructor call.
  if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(handle);
    ::WSACleanup();
    throw std::runtime_error("bound port: cannot bind");
  }
  socket_ = static_cast<std::uintptr_t>(handle);
}

BoundPort::~BoundPort() {
  ::closesocket(static_cast<SOCKET>(socket_));
  ::WSACleanup();
}

}  // namespace tarvix::test
