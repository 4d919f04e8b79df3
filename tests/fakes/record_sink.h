// Appends JSON lines to record files. Each line goes out in one write() on a descriptor opened
// with O_APPEND, so several processes can share one record without tearing lines.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace fake_td {

class RecordSink {
 public:
  RecordSink() = default;
  ~RecordSink();
  RecordSink(const RecordSink&) = delete;
  RecordSink& operator=(const RecordSink&) = delete;

  void append(const std::string& path, const nlohmann::json& line);

 private:
  int descriptor_for(const std::string& path);
  std::map<std::string, int> descriptors_;
};

}  // namespace fake_td
