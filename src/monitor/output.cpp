#include "monitor/output.h"

#include <iostream>

#include "common/utf8.h"
#include "platform/broken_pipe.h"

namespace tarvix::monitor {

void configure_output_encoding() {
  platform::ignore_broken_pipes();
  std::cout.setf(std::ios::unitbuf);
  std::cerr.setf(std::ios::unitbuf);
}

void write_line(std::ostream& out, std::string_view text) {
  out << common::valid_utf8(text) << '\n' << std::flush;
  out.clear();
}

}  // namespace tarvix::monitor
