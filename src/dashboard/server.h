// The HTTP server of the dashboard: 127.0.0.1 only, a large pool of request threads (a request
// that waits on Telegram never delays /status), the loopback guard before any routing, the
// route table, and the response hooks after every handler. This is the only place that knows
// the HTTP library.
#pragma once

#include <cstddef>
#include <memory>

#include "dashboard/route_table.h"

namespace tarvix::dashboard {

// An uploaded part (file or text field) keeps at most this many bytes; the backup upload reads
// one byte beyond its 2,000,000-byte limit to tell a larger file apart. The rest is discarded.
inline constexpr std::size_t MAX_UPLOAD_PART_BYTES = 2'000'001;
// Any other request body (forms, JSON) larger than this is answered with 413.
inline constexpr std::size_t MAX_BODY_BYTES = 2'000'001;
// Requests whose whole payload is larger are refused by the server before any handler.
inline constexpr std::size_t MAX_REQUEST_BYTES = 64u * 1024 * 1024;
inline constexpr std::size_t REQUEST_THREADS = 64;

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
