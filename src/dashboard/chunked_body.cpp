/*
 * Decodes a chunked body as a state machine that read advances one step per loop turn. A size line
 * sets the chunk length and charges it against the decoded-byte budget, data is copied straight
 * from the source into the caller's buffer, and a CRLF closes each chunk. After the zero-size
 * chunk, trailer lines are read and dropped up to an empty line. Every error goes through fail(),
 * whose failed state makes each later read return -1 at once.
 */
#include "dashboard/chunked_body.h"

#include <algorithm>

namespace tarvix::dashboard {
namespace {

constexpr std::size_t MAX_LINE_BYTES = 4096;
constexpr std::size_t MAX_TRAILER_BYTES = 16 * 1024;
// Sixteen hexadecimal digits already exceed every budget we accept.
constexpr std::size_t MAX_SIZE_DIGITS = 15;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The failed state is sticky: later calls return -1 without touching the source, and error() keeps
// the recorded cause.
ssize_t ChunkedBody::fail(Error error) {
  state_ = State::failed;
  error_ = error;
  return -1;
}

// A line ending in CRLF, without it; false when the input ends or fails first, or the line is
// too long or ends in a bare LF.
bool ChunkedBody::read_line(ByteSource& source, std::string& line) {
  // Reads one byte at a time so that nothing past the line's LF is taken from the source, leaving
  // the chunk data for the next step.
  line.clear();
  char c = 0;
  while (line.size() <= MAX_LINE_BYTES) {
    if (source.read(&c, 1) != 1) return false;
    if (c == '\n') {
      if (line.empty() || line.back() != '\r') return false;
      line.pop_back();
      return true;
    }
    line.push_back(c);
  }
  return false;
}

bool ChunkedBody::start_chunk(const std::string& line) {
  std::size_t digits = 0;
  std::uint64_t size = 0;
  while (digits < line.size() && hex_digit(line[digits]) >= 0) {
    if (digits == MAX_SIZE_DIGITS) {
      error_ = Error::too_large;
      return false;
    }
    size = size * 16 + static_cast<std::uint64_t>(hex_digit(line[digits]));
    ++digits;
  }
  std::size_t after = digits;
  while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
  // After the digits only blanks may follow, then the line's end or a ";" extension, which is
  // ignored: "1a ;x" gives 26, while "1a x" or an empty line is malformed.
  if (digits == 0 || (after < line.size() && line[after] != ';')) {
    error_ = Error::malformed;
    return false;
  }
  // The budget covers the whole body: with a 100-byte limit, chunks of 60 then 50 fail at the
  // second, because only 40 remain.
  if (size > remaining_budget_) {
    error_ = Error::too_large;
    return false;
  }
  remaining_budget_ -= size;
  chunk_left_ = size;
  state_ = size == 0 ? State::trailers : State::data;
  return true;
}

ssize_t ChunkedBody::read(ByteSource& source, char* data, std::size_t size) {
  std::string line;
  while (true) {
    switch (state_) {
      case State::done:
        return 0;
      case State::failed:
        return -1;
      case State::size_line:
        if (!read_line(source, line)) return fail(Error::malformed);
        if (!start_chunk(line)) return fail(error_);
        break;
      case State::data: {
        // An empty caller buffer returns 0 without reading, the same value as the body's end;
        // finished() tells the two apart.
        if (size == 0) return 0;
        // Never reads past the current chunk, so its closing CRLF stays in the source for the
        // data_end step; one call may return fewer bytes than the chunk holds.
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, size));
        ssize_t got = source.read(data, wanted);
        if (got <= 0) return fail(Error::malformed);
        chunk_left_ -= static_cast<std::uint64_t>(got);
        if (chunk_left_ == 0) state_ = State::data_end;
        return got;
      }
      case State::data_end:
        if (!read_line(source, line) || !line.empty()) return fail(Error::malformed);
        state_ = State::size_line;
        break;
      case State::trailers:
        if (!read_line(source, line)) return fail(Error::malformed);
        // Each trailer line counts with its CRLF, and the closing empty line counts too, against
        // the 16 KiB trailer limit.
        trailer_bytes_ += line.size() + 2;
        if (trailer_bytes_ > MAX_TRAILER_BYTES) return fail(Error::malformed);
        if (line.empty()) state_ = State::done;
        break;
    }
  }
}

}  // namespace tarvix::dashboard
