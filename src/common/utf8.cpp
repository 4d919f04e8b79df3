/*
 * Decodes and re-encodes UTF-8 one code point at a time. next_code_point is the single decoder: it
 * checks each sequence against lead_byte's table and yields U+FFFD for a bad one, and append_utf8
 * replaces what cannot be encoded, so the strings built on these two are always well-formed UTF-8.
 */
#include "common/utf8.h"

#include <algorithm>
#include <cstdint>

namespace tarvix::common {
namespace {

// The shape of a sequence by its first byte. The second byte's range is narrower than 80..BF for
// some leads: that is what excludes overlong forms, surrogates and values above U+10FFFF.
struct LeadByte {
  int continuation_count;  // -1 when the byte cannot start a sequence
  std::uint8_t second_min;
  std::uint8_t second_max;
};

LeadByte lead_byte(std::uint8_t byte) {
  // C0 and C1 are absent because they could only encode values below 0x80; E0 needs A0 or more for
  // the same reason, ED stops at 9F to keep out D800 to DFFF, and F4 stops at 8F so nothing passes
  // 10FFFF.
  if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
  return {-1, 0, 0};
}

constexpr std::uint8_t LEAD_PAYLOAD_MASK[] = {0x7F, 0x1F, 0x0F, 0x07};

}  // namespace

// Precondition: offset < text.size(). Consumes the lead and every valid continuation, so a
// truncated "\xE2\x82" at the end yields one U+FFFD and leaves offset at the end; "\xC3\xA9" gives
// 0x03 << 6 | 0x29 = U+00E9.
char32_t next_code_point(std::string_view text, std::size_t& offset) {
  const auto lead = static_cast<std::uint8_t>(text[offset++]);
  if (lead < 0x80) return lead;
  const LeadByte shape = lead_byte(lead);
  if (shape.continuation_count < 0) return REPLACEMENT_CHARACTER;

  // The index is 1 to 3 here: the lead keeps 5, 4 or 3 payload bits.
  char32_t code_point = lead & LEAD_PAYLOAD_MASK[shape.continuation_count];
  for (int i = 0; i < shape.continuation_count; ++i) {
    if (offset >= text.size()) return REPLACEMENT_CHARACTER;
    const auto byte = static_cast<std::uint8_t>(text[offset]);
    const std::uint8_t min = i == 0 ? shape.second_min : 0x80;
    const std::uint8_t max = i == 0 ? shape.second_max : 0xBF;
    // The offending byte is not consumed: it may start the next character.
    if (byte < min || byte > max) return REPLACEMENT_CHARACTER;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++offset;
  }
  return code_point;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string code_points;
  // Each code point takes at least one byte, so the reserve is an upper bound.
  code_points.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    code_points.push_back(next_code_point(text, offset));
  }
  return code_points;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Surrogates and values past U+10FFFF cannot be encoded, so they are written as U+FFFD.
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = REPLACEMENT_CHARACTER;
  }
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t code_point : code_points) append_utf8(out, code_point);
  return out;
}

// Each code point uses at least one byte, so text.size() code points take the whole text; the copy
// has every bad sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text) { return utf8_prefix(text, text.size()); }

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  // Counts code points, each invalid sequence as one.
  for (std::size_t offset = 0; offset < text.size(); ++count) next_code_point(text, offset);
  return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::string out;
  // count is in code points; the reserve is only a hint, since a one-byte bad sequence grows to
  // three bytes of U+FFFD.
  out.reserve(std::min(text.size(), count * 4));
  std::size_t offset = 0;
  for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
    append_utf8(out, next_code_point(text, offset));
  }
  return out;
}

}  // namespace tarvix::common
