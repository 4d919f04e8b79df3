#include "common/utf8.h"

#include <gtest/gtest.h>

#include <array>

namespace tarvix::common {
namespace {

constexpr char32_t FFFD = REPLACEMENT_CHARACTER;

struct DecodeCase {
  std::string_view bytes;
  std::u32string_view code_points;
};

// Each maximal ill-formed subsequence is one U+FFFD; a byte that breaks a sequence starts the next.
constexpr std::array DECODE_CASES = {
    DecodeCase{"a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x9A\xA8", U"a\u00E7\u20AC\U0001F6A8"},
    DecodeCase{"\xC3o", U"\uFFFDo"},                         // truncated two-byte sequence
    DecodeCase{"\xE2\x82o", U"\uFFFDo"},                     // truncated three-byte sequence
    DecodeCase{"\xF0\x9F\x9A", U"\uFFFD"},                   // truncated at the end
    DecodeCase{"\x80\xBF", U"\uFFFD\uFFFD"},                 // stray continuation bytes
    DecodeCase{"\xC0\xAF", U"\uFFFD\uFFFD"},                 // overlong "/"
    DecodeCase{"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},       // overlong three-byte form
    DecodeCase{"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},       // encoded surrogate
    DecodeCase{"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    DecodeCase{"\xF5\xFF", U"\uFFFD\uFFFD"},                 // bytes that never start a sequence
    DecodeCase{"\xE2\x82\xC3\xA7", U"\uFFFD\u00E7"},         // the breaking byte starts "ç"
};

TEST(Utf8, DecodesWithOneReplacementPerIllFormedSubsequence) {
  for (const auto& c : DECODE_CASES) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode_utf8(c.bytes), c.code_points);
    EXPECT_EQ(utf8_length(c.bytes), c.code_points.size());
    EXPECT_EQ(valid_utf8(c.bytes), encode_utf8(c.code_points));
  }
}

TEST(Utf8, EncodesEveryRangeAndReplacesWhatIsNoCharacter) {
  const std::u32string all = U"\u0000\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF";
  EXPECT_EQ(decode_utf8(encode_utf8(all)), all);
  EXPECT_EQ(encode_utf8(std::u32string{0xD800, 0x110000}), encode_utf8(std::u32string{FFFD, FFFD}));
}

TEST(Utf8, PrefixCountsCodePoints) {
  EXPECT_EQ(utf8_prefix("pre\xC3\xA7o", 4), "pre\xC3\xA7");
  EXPECT_EQ(utf8_prefix("\xF0\x9F\x9A\xA8!", 1), "\xF0\x9F\x9A\xA8");
  EXPECT_EQ(utf8_prefix("ab", 10), "ab");
  EXPECT_EQ(utf8_prefix("a\xFF" "b", 2), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf8_prefix("abc", 0), "");
}

}  // namespace
}  // namespace tarvix::common
