/*
 * Gives the socket calls their POSIX form through poll, recv and send, with a pipe as the wake
 * signal. wait_any polls the pipe's reading end together with the sockets, so a byte written by
 * raise ends the wait, and the byte stays there until clear drains it. Sends and receives return
 * at once instead of blocking, and their errors fold into the two negative codes.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/socket_io.h"

namespace tarvix::platform {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int NO_SIGNAL = MSG_NOSIGNAL;
#else
constexpr int NO_SIGNAL = 0;  // where the flag is missing, the dashboard ignores SIGPIPE
#endif

int fd_of(SocketHandle socket) { return static_cast<int>(socket); }

// EINTR folds into SOCKET_WOULD_BLOCK, so the caller simply tries an interrupted call again.
std::ptrdiff_t outcome(ssize_t result) {
  if (result >= 0) return result;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? SOCKET_WOULD_BLOCK
                                                                   : SOCKET_FAILED;
}

}  // namespace

// The wake signal is a pipe (not a socket on this system); both ends are non-blocking.
WakeSignal::WakeSignal() {
  int ends[2];
  if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category());
  // FD_CLOEXEC keeps the pipe out of started programs. The non-blocking ends let raise fail
  // quietly on a full pipe, which stays readable, and let clear's loop stop once the pipe is
  // empty.
  for (int fd : ends) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  receiving_ = static_cast<SocketHandle>(ends[0]);
  sending_ = static_cast<SocketHandle>(ends[1]);
}

WakeSignal::~WakeSignal() {
  ::close(fd_of(receiving_));
  ::close(fd_of(sending_));
}

void WakeSignal::raise() {
  char byte = 1;
  // The result is ignored, since a full pipe already holds bytes and still wakes the next wait.
  [[maybe_unused]] auto written = ::write(fd_of(sending_), &byte, 1);
}

void WakeSignal::clear() {
  char buffer[256];
  // Reads until the pipe is empty, when read fails with EAGAIN and the loop ends.
  while (::read(fd_of(receiving_), buffer, sizeof buffer) > 0) {
  }
}

bool wait_for(SocketHandle socket, SocketEvent event, std::chrono::milliseconds timeout) {
  pollfd entry{fd_of(socket), static_cast<short>(event == SocketEvent::readable ? POLLIN : POLLOUT),
               0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool wait_any(WakeSignal& wake, std::span<const SocketHandle> sockets, std::vector<bool>& readable,
              std::chrono::milliseconds timeout) {
  std::vector<pollfd> entries;
  entries.reserve(sockets.size() + 1);
  // Entry 0 is the wake pipe, so socket i sits at entry i + 1.
  entries.push_back({fd_of(wake.receiving_), POLLIN, 0});
  for (SocketHandle socket : sockets) entries.push_back({fd_of(socket), POLLIN, 0});
  readable.assign(sockets.size(), false);
  if (::poll(entries.data(), entries.size(), static_cast<int>(timeout.count())) < 0) {
    // An interrupted poll reports success with every entry false.
    return errno == EINTR;
  }
  // Any revents counts, so a hung-up or failed socket reads as readable, and its next receive
  // shows what happened.
  for (std::size_t i = 0; i < sockets.size(); ++i) readable[i] = entries[i + 1].revents != 0;
  return true;
}

std::ptrdiff_t receive_now(SocketHandle socket, char* data, std::size_t size) {
  return outcome(::recv(fd_of(socket), data, size, MSG_DONTWAIT));
}

std::ptrdiff_t send_now(SocketHandle socket, const char* data, std::size_t size) {
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT makes this one call
  // non-blocking without changing the socket.
  return outcome(::send(fd_of(socket), data, size, NO_SIGNAL | MSG_DONTWAIT));
}

void shutdown_sending(SocketHandle socket) { ::shutdown(fd_of(socket), SHUT_WR); }

void close_socket(SocketHandle socket) { ::close(fd_of(socket)); }

void socket_address(SocketHandle socket, SocketEnd end, std::string& ip, int& port) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int failed = end == SocketEnd::local ? ::getsockname(fd_of(socket), raw, &size)
                                       : ::getpeername(fd_of(socket), raw, &size);
  // Only IPv4 is read; an IPv6 or unbound socket leaves ip and port as they were.
  if (failed != 0 || address.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return;
  ip = text;
  // The port arrives in network byte order.
  port = ntohs(address.sin_port);
}

}  // namespace tarvix::platform
