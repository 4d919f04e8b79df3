#include "record_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace fake_td {

RecordSink::~RecordSink() {
  for (const auto& [path, fd] : descriptors_) ::close(fd);
}

int RecordSink::descriptor_for(const std::string& path) {
  const auto found = descriptors_.find(path);
  if (found != descriptors_.end()) return found->second;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "fake TDLib: cannot open the record %s\n", path.c_str());
    return -1;
  }
  descriptors_.emplace(path, fd);
  return fd;
}

void RecordSink::append(const std::string& path, const nlohmann::json& line) {
  const int fd = descriptor_for(path);
  if (fd < 0) return;
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace fake_td
