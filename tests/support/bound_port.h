// A loopback port bound for the life of the object and never listened on: connections to it are
// refused, and no other socket can bind it meanwhile.
#pragma once

#include <cstdint>

namespace tarvix::test {

class BoundPort {
 public:
  // Throws std::runtime_error when the port cannot be bound.
  explicit BoundPort(int port);
  ~BoundPort();
  BoundPort(const BoundPort&) = delete;
  BoundPort& operator=(const BoundPort&) = delete;

 private:
  std::uintptr_t socket_;  // a descriptor, or a SOCKET on Windows
};

}  // namespace tarvix::test
