// The checks a request head passes before the HTTP library sees it. The library keeps the first
// of repeated headers and trusts whatever Content-Length or Transfer-Encoding it finds; these
// checks make the framing of the body unambiguous and the security headers single, so that
// nothing downstream can be told two different stories by one request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvix::dashboard {

enum class BodyFraming {
  none,     // no Content-Length and no Transfer-Encoding: the body is empty
  length,   // Content-Length: exactly that many bytes
  chunked,  // Transfer-Encoding: chunked, decoded in front of the library
};

struct HeadCheck {
  int status = 0;  // 0: acceptable; otherwise the status to answer (400, 413) without routing
  BodyFraming framing = BodyFraming::none;
  std::uint64_t length = 0;  // with BodyFraming::length
  // The head to hand on: Accept-Encoding is dropped (answers on loopback go uncompressed) and,
  // for a chunked body, Transfer-Encoding too (the library then reads the decoded body to its end).
  std::string forwarded;
};

// Where the head in `received` ends (the index just past its empty line), or npos while it is
// incomplete. Empty lines before the request line are part of the head.
std::size_t head_end(std::string_view received);

// Checks a whole head (request line, header lines and the empty line):
// - 400 for a header line without a name and colon or folded onto the previous one, a repeated
//   Host, Origin, Sec-Fetch-Site, Content-Length or Transfer-Encoding, a Content-Length that is not
//   plain decimal digits, a Transfer-Encoding other than "chunked", or both framings at once;
// - 413 for a Content-Length above `max_body_bytes`.
HeadCheck check_request_head(std::string_view head, std::uint64_t max_body_bytes);

}  // namespace tarvix::dashboard
