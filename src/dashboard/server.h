// The HTTP server of the dashboard: 127.0.0.1 only; a front thread that collects request heads
// and checks their framing (connection_front, request_head); a large pool of request threads
// that serve complete heads (a request that waits on Telegram never delays /status); the loopback
// guard before any routing, the route table, and the response hooks after every handler. This is
// the only place that knows the HTTP library: it parses heads and multipart bodies and writes
// answers, while the front decides what reaches it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "dashboard/route_table.h"

namespace tarvix::dashboard {

// An uploaded file that its route reads keeps at most this many bytes; the backup upload reads
// one byte beyond its 2,000,000-byte limit to tell a larger file apart. The rest is discarded,
// and so is every file of a multipart body that its route does not read.
inline constexpr std::size_t MAX_UPLOAD_PART_BYTES = 2'000'001;
// Any other request body (forms, JSON), and the text fields of a multipart body together, larger
// than this are answered with 413.
inline constexpr std::size_t MAX_BODY_BYTES = 2'000'001;
// A multipart body with more parts is answered with 413.
inline constexpr std::size_t MAX_MULTIPART_PARTS = 1000;
// Requests whose whole payload is larger are refused by the server before any handler.
inline constexpr std::size_t MAX_REQUEST_BYTES = 64u * 1024 * 1024;
inline constexpr std::size_t REQUEST_THREADS = 64;
// Time for a whole request head, from the connection (or the previous answer) on; a client that
// takes longer is disconnected. Waiting heads hold no request thread.
inline constexpr std::chrono::seconds HEAD_TIME{5};
// Time each read or write of a body or an answer may wait for the other side.
inline constexpr std::chrono::seconds IO_TIMEOUT{5};
inline constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
// Connections waiting for their head at once; beyond this the longest-waiting one is closed.
inline constexpr std::size_t MAX_WAITING_CONNECTIONS = 512;

class Server {
 public:
  explicit Server(const RouteTable& routes);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 on the port (0: any free port); false when the port cannot be bound.
  bool bind(int port);
  // The bound port; the loopback guard admits only requests addressed to it.
  int port() const;
  // Serves until stop(); false when serving failed.
  bool listen();
  void stop();
  // True once listen() accepts connections.
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvix::dashboard
