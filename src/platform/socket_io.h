// Waiting on connected sockets and moving bytes through them without blocking, for the
// dashboard's connection front. A wake signal lets another thread end a wait early.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvix::platform {

// The system's socket handle (a descriptor, or a SOCKET on Windows).
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle NO_SOCKET = ~SocketHandle{0};

enum class SocketEvent { readable, writable };

// What receive_now and send_now give besides a byte count: nothing can move without waiting,
// or the connection failed.
inline constexpr std::ptrdiff_t SOCKET_WOULD_BLOCK = -1;
inline constexpr std::ptrdiff_t SOCKET_FAILED = -2;

// Raised by any thread; ends the current or next wait_any of its owner until cleared.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void raise();
  void clear();

 private:
  friend bool wait_any(WakeSignal&, std::span<const SocketHandle>, std::vector<bool>&,
                       std::chrono::milliseconds);
  SocketHandle receiving_ = NO_SOCKET;
  SocketHandle sending_ = NO_SOCKET;
};

// Waits up to `timeout` for `event` on one socket; false on time-out or failure.
bool wait_for(SocketHandle socket, SocketEvent event, std::chrono::milliseconds timeout);

// Waits up to `timeout` until one of `sockets` has something to read (bytes, their end or an
// error) or `wake` is raised; `readable` gets one entry per socket. An interrupted wait counts as
// a wait with nothing readable; false only when waiting itself failed.
bool wait_any(WakeSignal& wake, std::span<const SocketHandle> sockets, std::vector<bool>& readable,
              std::chrono::milliseconds timeout);

// Bytes received (> 0), 0 when the peer has finished sending, or SOCKET_WOULD_BLOCK/SOCKET_FAILED.
std::ptrdiff_t receive_now(SocketHandle socket, char* data, std::size_t size);
// Bytes sent (> 0) or SOCKET_WOULD_BLOCK/SOCKET_FAILED; a closed peer never ends the process.
std::ptrdiff_t send_now(SocketHandle socket, const char* data, std::size_t size);

// Sends the end of the stream after what was written; reading stays possible.
void shutdown_sending(SocketHandle socket);
void close_socket(SocketHandle socket);

// The numeric IPv4 address and port of this end (local) or the other end (peer); left unchanged
// when the socket has none.
enum class SocketEnd { local, peer };
void socket_address(SocketHandle socket, SocketEnd end, std::string& ip, int& port);

}  // namespace tarvix::platform
