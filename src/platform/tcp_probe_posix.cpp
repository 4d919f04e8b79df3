/*
 * Tests whether a TCP connection to a host and port can be opened. tcp_connect_succeeds resolves
 * the name to a list of stream addresses and tries them in order. For each one, connect_within
 * opens a non-blocking socket and waits up to the timeout for the connect to finish, then closes
 * it. The first address that connects gives true.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/tcp_probe.h"

namespace tarvix::platform {
namespace {

bool connect_within(const addrinfo& address, std::chrono::milliseconds timeout) {
  // Non-blocking, so connect returns at once, usually with EINPROGRESS, and poll bounds the wait.
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    address.ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1) {
      int error = 0;
      socklen_t length = sizeof(error);
      // A finished poll only says the attempt is over. SO_ERROR tells whether it succeeded or was
      // refused.
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace

bool tcp_connect_succeeds(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return false;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  // Addresses are tried in resolver order, each with the full timeout. So two unreachable
  // addresses can take twice the timeout.
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    if (connect_within(*address, timeout)) return true;
  }
  return false;
}

}  // namespace tarvix::platform
