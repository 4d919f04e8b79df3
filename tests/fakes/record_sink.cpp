#include "record_sink.h"

#include <cstdio>
#include <filesystem>

namespace fake_td {

std::ofstream* RecordSink::file_for(const std::string& path) {
  const auto found = files_.find(path);
  if (found != files_.end()) return &found->second;
  std::ofstream file(std::filesystem::u8path(path), std::ios::app | std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "fake TDLib: cannot open the record %s\n", path.c_str());
    return nullptr;
  }
  return &files_.emplace(path, std::move(file)).first->second;
}

// The whole line is handed over at once and flushed, which the stream writes in one call.
void RecordSink::append(const std::string& path, const nlohmann::json& line) {
  std::ofstream* file = file_for(path);
  if (file == nullptr) return;
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
  file->write(text.data(), static_cast<std::streamsize>(text.size()));
  file->flush();
}

}  // namespace fake_td
