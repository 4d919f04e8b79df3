// The front of the dashboard's server: one thread that waits for the request heads of every open
// connection at once, so that a client sending its head slowly holds a socket and a few bytes,
// never a request thread. A connection whose head is complete goes to the request threads; one
// whose head does not arrive in time is closed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dashboard/chunked_body.h"
#include "platform/socket_io.h"

namespace tarvix::dashboard {

// An accepted socket and the bytes received on it that nothing has consumed yet.
class Connection : public ByteSource {
 public:
  explicit Connection(platform::SocketHandle socket) : fd_(socket) {}
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  platform::SocketHandle fd() const { return fd_; }
  // Received bytes not consumed yet.
  std::string_view pending() const { return std::string_view(received_).substr(offset_); }
  void consume(std::size_t count);
  void append(const char* data, std::size_t size);
  std::size_t requests_served = 0;
  std::chrono::steady_clock::time_point deadline;

  // Reads from what was received first, then from the socket, waiting at most `timeout` per
  // read; negative on time-out or error, 0 when the peer has finished sending.
  ssize_t read(char* data, std::size_t size) override;
  // Sends all of `data`, waiting at most `timeout` for room each time; false on failure.
  bool write_all(const char* data, std::size_t size);
  // Closes after sending what was written, reading and dropping what the peer still sends for
  // up to `linger` (what has already arrived, with 0), so the peer reads the answer instead of a
  // connection reset.
  void close_gracefully(std::chrono::milliseconds linger);

  std::chrono::milliseconds timeout{5000};

 private:
  platform::SocketHandle fd_;
  std::string received_;
  std::size_t offset_ = 0;  // bytes of received_ already consumed by read()
};

class ConnectionFront {
 public:
  struct Limits {
    std::chrono::milliseconds
        head_time;                // from acceptance (or the previous answer) to a whole head
    std::size_t max_head_bytes;   // a larger head is answered with 431
    std::size_t max_connections;  // beyond this the longest-waiting connection is closed
  };
  // Called on the front's thread with a connection whose received bytes hold a whole head.
  using HeadReady = std::function<void(std::unique_ptr<Connection>)>;

  ConnectionFront(Limits limits, HeadReady ready);
  ~ConnectionFront();
  ConnectionFront(const ConnectionFront&) = delete;
  ConnectionFront& operator=(const ConnectionFront&) = delete;

  // Takes a new or kept-alive connection and waits for its next head; closes it once stopped.
  void add(std::unique_ptr<Connection> connection);
  // Closes every waiting connection and ends the thread; later connections are closed at once.
  void stop();

 private:
  void run();
  void take_added();
  void serve_ready(std::vector<std::unique_ptr<Connection>>& waiting);

  Limits limits_;
  HeadReady ready_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> added_;
  std::vector<std::unique_ptr<Connection>> waiting_;  // only the front's thread touches it
  bool stopping_ = false;
  platform::WakeSignal wake_;
  std::thread thread_;
};

}  // namespace tarvix::dashboard
