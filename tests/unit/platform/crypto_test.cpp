/*
 * Checks the SHA-256, HMAC-SHA-256, random-byte and constant-time comparison helpers against fixed
 * expectations.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace tarvix::platform {
namespace {

// Lower-case hex, high nibble first: the byte 0xab becomes "ab".
std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

// A digest of nothing, and one fed in pieces (including an empty one), must equal the single-piece
// digests.
TEST(Crypto, Sha256MatchesKnownDigestsWhateverThePieces) {
  Sha256 empty;
  EXPECT_EQ(hex(empty.digest()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  pieces.update("a");
  pieces.update("");
  pieces.update("bc");
  EXPECT_EQ(hex(pieces.digest()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct HmacCase {
  std::string key;
  std::string data;
  std::string_view digest;
};

// RFC 4231 cases 1, 2 and 6 (a key longer than the block is hashed first).
TEST(Crypto, HmacSha256MatchesTheStandardsVectors) {
  // The third key is 131 bytes, longer than SHA-256's 64-byte block.
  const std::array cases = {
      HmacCase{std::string(20, '\x0b'), "Hi There",
               "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      HmacCase{"Jefe", "what do ya want for nothing?",
               "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      HmacCase{std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
               "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.data)), c.digest) << c.data;
}

// Eight 16-byte draws must all differ, so the set holds 8 entries.
TEST(Crypto, RandomBytesDifferBetweenCalls) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::array<unsigned char, 16> bytes{};
    random_bytes(bytes.data(), bytes.size());
    seen.emplace(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(seen.size(), 8u);
}

// Different lengths compare unequal. The string_views carry length 3, so the bytes after an
// embedded NUL are still compared.
TEST(Crypto, ConstantTimeEqualComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("xbc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

}  // namespace
}  // namespace tarvix::platform
