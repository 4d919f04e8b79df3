/*
 * Gives the same socket calls their Winsock form through WSAPoll, send and recv. The constructor
 * builds the wake signal as a pair of loopback TCP sockets. raise sends one byte on one of them,
 * which makes the other readable in wait_any until clear drains it. Each signal holds one Winsock
 * start-up, which its destructor balances with WSACleanup.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <system_error>

#include "platform/socket_io.h"

namespace tarvix::platform {
namespace {

SOCKET socket_of(SocketHandle handle) { return static_cast<SOCKET>(handle); }

// Sockets handed to these calls stay non-blocking: a send or receive never waits.
bool make_non_blocking(SOCKET socket) {
  u_long non_blocking = 1;
  return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

// WSAEINTR counts as would-block, as on POSIX.
std::ptrdiff_t outcome(int result) {
  if (result >= 0) return result;
  int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR ? SOCKET_WOULD_BLOCK : SOCKET_FAILED;
}

[[noreturn]] void fail_setup() {
  throw std::system_error(::WSAGetLastError(), std::system_category(), "sinal de despertar");
}

}  // namespace

// Windows cannot wait on a pipe together with sockets, so the wake signal is a connected pair
// of loopback sockets: a byte sent on one makes the other readable.
WakeSignal::WakeSignal() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) fail_setup();  // counted; one per signal
  // WSA_FLAG_NO_HANDLE_INHERIT keeps these sockets out of started programs.
  SOCKET listener =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (listener == INVALID_SOCKET) fail_setup();
  // Port 0 in the zeroed address lets the system choose a free loopback port; getsockname then
  // reads it back into address for the connect.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // SO_EXCLUSIVEADDRUSE stops any other socket from binding the same port while the pair is made.
  BOOL yes = TRUE;
  ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  SOCKET sending = INVALID_SOCKET;
  SOCKET receiving = INVALID_SOCKET;
  // Each step runs only if the one before succeeded. A backlog of one suffices for the single
  // connection, and connect completes against it, so accept then returns at once.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      ::listen(listener, 1) == 0) {
    sending =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (sending != INVALID_SOCKET &&
        ::connect(sending, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      receiving = ::accept(listener, nullptr, nullptr);
    }
  }
  ::closesocket(listener);
  // The listener is closed in every case; receiving is set only when every step succeeded, so it
  // alone decides the outcome.
  if (receiving == INVALID_SOCKET) {
    if (sending != INVALID_SOCKET) ::closesocket(sending);
    fail_setup();
  }
  ::setsockopt(sending, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  // With TCP_NODELAY set on the sending end, a lone byte leaves at once. The non-blocking ends
  // mean raise never waits and clear stops once nothing is left.
  make_non_blocking(sending);
  make_non_blocking(receiving);
  receiving_ = static_cast<SocketHandle>(receiving);
  sending_ = static_cast<SocketHandle>(sending);
}

// WSACleanup balances the constructor's WSAStartup.
WakeSignal::~WakeSignal() {
  ::closesocket(socket_of(receiving_));
  ::closesocket(socket_of(sending_));
  ::WSACleanup();
}

void WakeSignal::raise() {
  char byte = 1;
  ::send(socket_of(sending_), &byte, 1, 0);
}

void WakeSignal::clear() {
  char buffer[256];
  // recv returns SOCKET_ERROR with WSAEWOULDBLOCK once the socket is empty, which ends the loop.
  while (::recv(socket_of(receiving_), buffer, sizeof buffer, 0) > 0) {
  }
}

bool wait_for(SocketHandle socket, SocketEvent event, std::chrono::milliseconds timeout) {
  WSAPOLLFD entry{socket_of(socket),
                  static_cast<SHORT>(event == SocketEvent::readable ? POLLRDNORM : POLLWRNORM), 0};
  // WSAPoll is not retried, and both a time-out (0) and SOCKET_ERROR give false.
  return ::WSAPoll(&entry, 1, static_cast<INT>(timeout.count())) > 0;
}

bool wait_any(WakeSignal& wake, std::span<const SocketHandle> sockets, std::vector<bool>& readable,
              std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> entries;
  entries.reserve(sockets.size() + 1);
  // Entry 0 is the wake socket, so socket i sits at entry i + 1.
  entries.push_back({socket_of(wake.receiving_), POLLRDNORM, 0});
  for (SocketHandle socket : sockets) entries.push_back({socket_of(socket), POLLRDNORM, 0});
  readable.assign(sockets.size(), false);
  if (::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()),
                static_cast<INT>(timeout.count())) == SOCKET_ERROR) {
    return ::WSAGetLastError() == WSAEINTR;
  }
  // Any revents, including hang-up or error, counts as readable.
  for (std::size_t i = 0; i < sockets.size(); ++i) readable[i] = entries[i + 1].revents != 0;
  return true;
}

std::ptrdiff_t receive_now(SocketHandle socket, char* data, std::size_t size) {
  // No per-call flag is passed, so the socket itself is switched to non-blocking each time; a
  // failed switch counts as a failed connection.
  if (!make_non_blocking(socket_of(socket))) return SOCKET_FAILED;
  return outcome(::recv(socket_of(socket), data, static_cast<int>(size), 0));
}

std::ptrdiff_t send_now(SocketHandle socket, const char* data, std::size_t size) {
  if (!make_non_blocking(socket_of(socket))) return SOCKET_FAILED;
  return outcome(::send(socket_of(socket), data, static_cast<int>(size), 0));
}

void shutdown_sending(SocketHandle socket) { ::shutdown(socket_of(socket), SD_SEND); }

void close_socket(SocketHandle socket) { ::closesocket(socket_of(socket)); }

void socket_address(SocketHandle socket, SocketEnd end, std::string& ip, int& port) {
  sockaddr_in address{};
  int size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int failed = end == SocketEnd::local ? ::getsockname(socket_of(socket), raw, &size)
                                       : ::getpeername(socket_of(socket), raw, &size);
  // Only IPv4 is read; an IPv6 or unbound socket leaves ip and port as they were.
  if (failed != 0 || address.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return;
  ip = text;
  port = ntohs(address.sin_port);
}

}  // namespace tarvix::platform
