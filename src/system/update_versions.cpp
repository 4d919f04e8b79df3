/*
 * Maps the build's OS to the feed's system name and compares dotted version texts numerically.
 * Every malformed version collapses to the single part 0, so a bad candidate is never newer than a
 * well-formed current version of 1 or more.
 */
#include "system/update_versions.h"

#include <algorithm>
#include <charconv>

namespace tarvix::system {

std::string operating_system(platform::Os os) {
  switch (os) {
    case platform::Os::macos: return "macos";
    case platform::Os::windows: return "windows";
    case platform::Os::other: break;
  }
  return "linux";
}

// Trace: " v2.06.1 " is trimmed to "v2.06.1", loses its "v", and splits into 2, 6, 1. "2..1" has
// an empty piece and gives {0}, and a text of only blanks gives {0} at once.
std::vector<long long> version_parts(std::string_view text) {
  const std::string_view blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {0};
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);

  std::vector<long long> parts;
  while (true) {
    auto dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    bool digits = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    long long value = 0;
    if (!digits) return {0};
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return {0};  // too large
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// True when current sorts before candidate. "2.10" against "2.9" compares 10 with 9 and is newer,
// where a plain text comparison would say older.
bool is_newer(std::string_view candidate, std::string_view current) {
  auto a = version_parts(candidate);
  auto b = version_parts(current);
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

}  // namespace tarvix::system
