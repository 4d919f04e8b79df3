// The few cryptographic primitives the product needs, from the system's own library (OpenSSL
// on Linux and macOS, BCrypt on Windows). Failures of the library throw std::runtime_error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tarvix::platform {

// SHA-256 over data given in pieces.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view data);
  // The 32-byte digest; the object is spent afterwards.
  std::string digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 32-byte HMAC-SHA256 of data under key.
std::string hmac_sha256(std::string_view key, std::string_view data);

// Fills out with bytes from the system's cryptographic random source.
void random_bytes(unsigned char* out, std::size_t count);

// Whether two texts of the same length are equal, in time that depends only on the length.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tarvix::platform
