// Decoding of a chunked request body, strict about its framing: chunk sizes are hexadecimal
// digits (an extension after ";" is ignored), each chunk ends with CRLF, and the body ends with a
// zero-size chunk and its trailer section. Anything else, or an end of input before that, is an
// error, so a body cut short never passes as a whole one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvix::dashboard {

// Where the encoded bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes: the count read, 0 at the end of input, negative on failure (time-out).
  virtual ssize_t read(char* data, std::size_t size) = 0;
};

class ChunkedBody {
 public:
  enum class Error { none, malformed, too_large };

  // `max_bytes`: the most decoded bytes the whole body may hold.
  explicit ChunkedBody(std::uint64_t max_bytes) : remaining_budget_(max_bytes) {}

  // Up to `size` decoded bytes: the count read, 0 once the body has ended, -1 on an error.
  ssize_t read(ByteSource& source, char* data, std::size_t size);

  Error error() const { return error_; }
  bool finished() const { return state_ == State::done; }

 private:
  enum class State { size_line, data, data_end, trailers, done, failed };

  bool read_line(ByteSource& source, std::string& line);
  bool start_chunk(const std::string& line);
  ssize_t fail(Error error);

  State state_ = State::size_line;
  Error error_ = Error::none;
  std::uint64_t chunk_left_ = 0;
  std::uint64_t remaining_budget_;
  std::size_t trailer_bytes_ = 0;
};

}  // namespace tarvix::dashboard
