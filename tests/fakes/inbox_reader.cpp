#include "inbox_reader.h"

#include <filesystem>

namespace fake_td {

std::vector<std::string> InboxReader::read_new_lines() {
  std::vector<std::string> lines;
  if (!file_.is_open()) {
    file_.open(std::filesystem::u8path(path_), std::ios::binary);
    if (!file_.is_open()) return lines;
  }
  char buffer[1 << 16];
  for (;;) {
    // The end of the file is only where the writer has got to: read on from there next time.
    file_.clear();
    file_.read(buffer, sizeof buffer);
    const std::streamsize n = file_.gcount();
    if (n <= 0) break;
    partial_.append(buffer, static_cast<size_t>(n));
  }
  file_.clear();
  size_t start = 0;
  for (size_t end = partial_.find('\n'); end != std::string::npos;
       end = partial_.find('\n', start)) {
    if (end > start) lines.emplace_back(partial_, start, end - start);
    start = end + 1;
  }
  partial_.erase(0, start);
  return lines;
}

}  // namespace fake_td
