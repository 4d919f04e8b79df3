/*
 * Implements the same helpers on Windows CNG. One HashObject type serves both plain SHA-256 and
 * HMAC, differing only in the provider flag and the key given to BCryptCreateHash. Every failing
 * status becomes std::runtime_error through check.
 */
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace tarvix::platform {
namespace {

constexpr ULONG SHA256_BYTES = 32;

void check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(what);
}

// A SHA-256 hash object, keyed (HMAC) when `keyed`.
struct HashObject {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  // For a plain hash the key is empty, as Sha256::State passes an empty view, so BCryptCreateHash
  // gets a zero-length secret.
  HashObject(std::string_view key, bool keyed) {
    check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                      keyed ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0),
          "SHA-256 unavailable");
    check(BCryptCreateHash(algorithm, &hash, nullptr, 0,
                           reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                           static_cast<ULONG>(key.size()), 0),
          "SHA-256 unavailable");
  }
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  // Handles are released in the reverse order of their creation, and a null handle is skipped.
  ~HashObject() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }

  void update(std::string_view data) {
    // BCryptHashData takes a 32-bit length.
    while (!data.empty()) {
      // Pieces are at most 1 << 30 bytes, so 3 GiB of data is hashed in three calls of 1 GiB each.
      const auto piece = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
      check(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), piece,
                           0),
            "SHA-256 failed");
      data.remove_prefix(piece);
    }
  }

  std::string finish() {
    // BCryptFinishHash fills exactly SHA256_BYTES, which is also the size of an HMAC-SHA256
    // result.
    std::string out(SHA256_BYTES, '\0');
    check(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), SHA256_BYTES, 0),
          "SHA-256 failed");
    return out;
  }
};

}  // namespace

struct Sha256::State {
  HashObject object{{}, false};
};

// The hash object is opened inside State, so a provider failure surfaces here as
// std::runtime_error.
Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) { state_->object.update(data); }

std::string Sha256::digest() { return state_->object.finish(); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
  HashObject object(key, true);
  object.update(data);
  return object.finish();
}

void random_bytes(unsigned char* out, std::size_t count) {
  check(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG),
        "no random bytes");
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The volatile accumulator keeps the loop from being turned into an early exit; any differing
  // bit, as in 0x61 ^ 0x63 = 0x02, leaves difference nonzero.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace tarvix::platform
