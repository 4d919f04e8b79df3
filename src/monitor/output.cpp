/*
 * Console helpers: SIGPIPE ignored and unbuffered streams, control and invalid UTF-8 bytes
 * replaced, and stream errors cleared after each line so later lines are still attempted.
 */
#include "monitor/output.h"

#include <iostream>
#include <string>

#include "common/utf8.h"
#include "platform/broken_pipe.h"

namespace tarvix::monitor {

void configure_output_encoding() {
  platform::ignore_broken_pipes();
  std::cout.setf(std::ios::unitbuf);
  std::cerr.setf(std::ios::unitbuf);
}

std::string printable(std::string_view text) {
  const std::string valid = common::valid_utf8(text);
  std::string shown;
  shown.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    // Example: ESC (0x1B) and DEL become U+FFFD, while line feed and tab pass through.
    const bool c0 = (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
    // C1 controls (U+0080 to U+009F) are the two bytes C2 80 to C2 9F.
    const bool c1 =
        byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F;
    // In valid UTF-8 a C2 lead byte is followed by 80 to BF, so at most 9F marks C1. The
    // continuation byte is skipped, so C2 85 yields one replacement.
    if (c1) ++i;
    if (c0 || c1)
      shown += "\uFFFD";
    else
      shown += valid[i];
  }
  return shown;
}

void write_line(std::ostream& out, std::string_view text) {
  out << printable(text) << '\n' << std::flush;
  // Clearing failbit and badbit keeps one failed write from silencing every later line.
  out.clear();
}

}  // namespace tarvix::monitor
