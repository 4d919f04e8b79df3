// The monitor's console: both streams write UTF-8, text that is not valid UTF-8 is replaced, and
// a failed write (a closed pipe, a full disk) never stops the process.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace tarvix::monitor {

// Ignores SIGPIPE so a closed output never ends the process, and flushes each line so the log
// files follow the monitor as it runs.
void configure_output_encoding();

// The text as it may reach a terminal or a log: invalid UTF-8 and every control character but
// the line feed and the tab (escape sequences, carriage returns, C1 controls from strangers'
// messages) replaced by U+FFFD.
std::string printable(std::string_view text);

// Writes the printable text and a line feed, then flushes; errors are cleared.
void write_line(std::ostream& out, std::string_view text);

}  // namespace tarvix::monitor
