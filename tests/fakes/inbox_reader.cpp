#include "inbox_reader.h"

#include <fcntl.h>
#include <unistd.h>

namespace fake_td {

InboxReader::~InboxReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> InboxReader::read_new_lines() {
  std::vector<std::string> lines;
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return lines;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    partial_.append(buffer, static_cast<size_t>(n));
  }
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
