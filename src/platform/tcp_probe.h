// Whether a TCP connection to a host can be opened, used as a cheap reachability test.
#pragma once

#include <chrono>
#include <string>

namespace tarvix::platform {

// Resolves the host, connects to the port within `timeout` (per address tried) and closes the
// connection at once. Any failure (name resolution, refusal, time-out) gives false.
bool tcp_connect_succeeds(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace tarvix::platform
