// UTF-8 text as Unicode code points. Text from outside (messages, settings, files) may hold any
// bytes: every decoding here replaces each maximal ill-formed subsequence with one U+FFFD, the
// practice the Unicode standard recommends, so that decoding never fails and an invalid byte never
// merges with its neighbours into a character that was not there. Everything encoded here is
// well-formed UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvix::common {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// Decodes the code point that starts at byte `offset` of `text` and advances `offset` past it
// (past the ill-formed bytes for U+FFFD). `offset` must be before the end of `text`.
char32_t next_code_point(std::string_view text, std::size_t& offset);

// Every code point of `text`, ill-formed bytes as U+FFFD.
std::u32string decode_utf8(std::string_view text);

// Appends one code point; a surrogate or a value above U+10FFFF is appended as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

std::string encode_utf8(std::u32string_view code_points);

// `text` with ill-formed bytes replaced by U+FFFD; well-formed text comes back unchanged.
std::string valid_utf8(std::string_view text);

// Number of code points of `text`, each ill-formed subsequence counting as one.
std::size_t utf8_length(std::string_view text);

// The first `count` code points of `text` (all of it when shorter), as well-formed UTF-8.
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace tarvix::common
