// An HTTP or HTTPS server on 127.0.0.1 for tests that need a real peer: register routes on
// server(), then start(); the destructor stops it. Handlers run on the server's own threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/test_certificate.h"

namespace tarvix::test {

class LoopbackServer {
 public:
  LoopbackServer();                                       // plain HTTP
  explicit LoopbackServer(const TestCertificate& cert);  // HTTPS with that certificate
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds a free port and serves in the background; returns once connections are accepted.
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://localhost:<port>".
  std::string base_url() const;

  // For handlers that must keep a client waiting: sleeps until the server stops or the limit
  // passes, so a test never waits for a slow handler longer than it has to.
  void hold(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// A loopback port with nothing listening on it (bound once and released), for refused
// connections.
int unused_loopback_port();

}  // namespace tarvix::test
