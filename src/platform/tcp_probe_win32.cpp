/*
 * Tests TCP reachability on Windows in the same way as the POSIX body. Winsock is started once,
 * then the name is resolved through the wide-character resolver. Each resulting address gets a
 * non-blocking connect, bounded by WSAPoll and the timeout. The first success gives true; a
 * Winsock start failure, a resolution failure or failure on every address gives false.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <mutex>

#include "platform/tcp_probe.h"
#include "platform/utf16.h"

namespace tarvix::platform {
namespace {

// Winsock must be started once per process before its first use; it stays started.
bool winsock_ready() {
  // call_once makes concurrent first callers wait for one WSAStartup. A failed start stays failed
  // for the rest of the process.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data;
    ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

bool connect_within(const ADDRINFOW& address, std::chrono::milliseconds timeout) {
  SOCKET socket = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol,
                               nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  bool connected = false;
  // If the socket cannot be made non-blocking, no connect is attempted and the result stays false.
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) == 0) {
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
      connected = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      WSAPOLLFD waiting{socket, POLLWRNORM, 0};
      // A refused connect can wake WSAPoll with only error bits set. Requiring POLLWRNORM leaves
      // that case false without a getsockopt call.
      if (::WSAPoll(&waiting, 1, static_cast<INT>(timeout.count())) == 1 &&
          (waiting.revents & POLLWRNORM) != 0) {
        int error = 0;
        int length = sizeof(error);
        connected = ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                 &length) == 0 &&
                    error == 0;
      }
    }
  }
  ::closesocket(socket);
  return connected;
}

}  // namespace

bool tcp_connect_succeeds(const std::string& host, int port, std::chrono::milliseconds timeout) {
  // Without a started Winsock every later call would fail, so the probe answers false at once.
  if (!winsock_ready()) return false;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  // The host is converted from UTF-8 to UTF-16, and the port is passed as a decimal service
  // string.
  if (::GetAddrInfoW(to_utf16(host).c_str(), std::to_wstring(port).c_str(), &hints, &found) != 0) {
    return false;
  }
  std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> addresses(found, &::FreeAddrInfoW);
  for (const ADDRINFOW* address = found; address != nullptr; address = address->ai_next) {
    if (connect_within(*address, timeout)) return true;
  }
  return false;
}

}  // namespace tarvix::platform
