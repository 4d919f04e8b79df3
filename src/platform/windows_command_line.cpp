/*
 * Joins arguments into one Windows command line, quoting an argument only when it needs it, so the
 * child's parser splits the line back into the same arguments.
 */
#include "platform/windows_command_line.h"

namespace tarvix::platform {
namespace {

void append_quoted(std::string& line, const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and one more escapes the quote itself: the argument
    // a\"b is written as a\\\"b.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');  // the closing quote must stay a quote
  line += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& argument : argv) {
    if (!line.empty()) line += ' ';
    append_quoted(line, argument);
  }
  return line;
}

}  // namespace tarvix::platform
