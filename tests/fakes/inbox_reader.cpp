/*
 * Reads the bytes appended since the saved offset into a carry-over buffer, then cuts out each
 * complete line and keeps the unfinished tail for the next call.
 */
#include "inbox_reader.h"

#include <filesystem>
#include <fstream>

namespace fake_td {

std::vector<std::string> InboxReader::read_new_lines() {
  std::vector<std::string> lines;
  std::ifstream file(std::filesystem::u8path(path_), std::ios::binary);
  if (!file.is_open()) return lines;
  file.seekg(static_cast<std::streamoff>(offset_));
  char buffer[1 << 16];
  for (;;) {
    file.read(buffer, sizeof buffer);
    const std::streamsize n = file.gcount();
    if (n <= 0) break;
    partial_.append(buffer, static_cast<size_t>(n));
    offset_ += static_cast<std::uint64_t>(n);
  }
  size_t start = 0;
  for (size_t end = partial_.find('\n'); end != std::string::npos;
       end = partial_.find('\n', start)) {
    // Two breaks in a row give an empty line, which is skipped.
    if (end > start) lines.emplace_back(partial_, start, end - start);
    start = end + 1;
  }
  partial_.erase(0, start);
  return lines;
}

}  // namespace fake_td
