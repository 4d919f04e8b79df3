/*
 * Parses a raw HTTP request head before the library sees it and rebuilds the head to forward.
 * head_end finds where the head stops in the bytes received so far. check_request_head then walks
 * the request line and each header. It records single-valued headers in a map and copies the
 * others into the forwarded text with CRLF endings. Last, it decides the body framing from
 * Transfer-Encoding or Content-Length.
 */
#include "dashboard/request_head.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace tarvix::dashboard {
namespace {

// Names are compared after lowering, so Host and HOST count as a repeat.
constexpr std::array SINGLE_HEADERS = {"host", "origin", "sec-fetch-site", "content-length",
                                       "transfer-encoding"};
// More digits than this cannot be a length below any limit we accept.
constexpr std::size_t MAX_LENGTH_DIGITS = 19;

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_token(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// The next line of `text` without its CRLF (or bare LF); advances `text` past it.
std::string_view next_line(std::string_view& text) {
  auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

HeadCheck refuse(int status) {
  HeadCheck check;
  check.status = status;
  return check;
}

}  // namespace

std::size_t head_end(std::string_view received) {
  std::size_t start = 0;
  while (start < received.size() && (received[start] == '\r' || received[start] == '\n')) ++start;
  for (std::size_t at = received.find('\n', start); at != std::string_view::npos;
       at = received.find('\n', at + 1)) {
    // Both LF LF and LF CR LF end the head. For example, "GET / HTTP/1.1\r\n\r\n" has its second
    // LF at index 17, so the result is 18.
    if (at + 1 < received.size() && received[at + 1] == '\n') return at + 2;
    if (at + 2 < received.size() && received[at + 1] == '\r' && received[at + 2] == '\n') {
      return at + 3;
    }
  }
  return std::string_view::npos;
}

HeadCheck check_request_head(std::string_view head, std::uint64_t max_body_bytes) {
  std::string_view rest = head;
  std::string_view request_line;
  while (request_line.empty() && !rest.empty()) request_line = next_line(rest);

  HeadCheck check;
  check.forwarded.append(request_line).append("\r\n");
  std::map<std::string, std::string_view> singles;
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (line.empty()) break;
    // A line starting with a space or tab would continue the previous header (folding), and that
    // is refused outright.
    if (line.front() == ' ' || line.front() == '\t') return refuse(400);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return refuse(400);
    std::string name = lower(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    // emplace fails when the name is already present; that is how a second Host or Content-Length
    // is caught.
    if (std::find(SINGLE_HEADERS.begin(), SINGLE_HEADERS.end(), name) != SINGLE_HEADERS.end() &&
        !singles.emplace(name, value).second) {
      return refuse(400);
    }
    // These headers are still checked above, so a repeated Transfer-Encoding is refused even
    // though it is never forwarded.
    if (name == "accept-encoding" || name == "transfer-encoding") continue;
    check.forwarded.append(line).append("\r\n");
  }
  check.forwarded.append("\r\n");

  auto length = singles.find("content-length");
  auto coding = singles.find("transfer-encoding");
  if (coding != singles.end()) {
    if (lower(coding->second) != "chunked" || length != singles.end()) return refuse(400);
    check.framing = BodyFraming::chunked;
    return check;
  }
  if (length != singles.end()) {
    std::string_view digits = length->second;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](unsigned char c) { return std::isdigit(c); })) {
      return refuse(400);
    }
    // Leading zeros are stripped before counting, so "0000000000000000000005" is 5, and an
    // all-zero value becomes empty and is read as 0.
    digits = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    // Nineteen digits stay below 2^64, so stoull cannot overflow on what passes here.
    if (digits.size() > MAX_LENGTH_DIGITS) return refuse(413);
    check.length = std::stoull(std::string(digits.empty() ? "0" : digits));
    if (check.length > max_body_bytes) return refuse(413);
    check.framing = BodyFraming::length;
  }
  return check;
}

}  // namespace tarvix::dashboard
