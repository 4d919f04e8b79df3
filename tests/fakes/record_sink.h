// Appends JSON lines to record files. Each line goes out in one write to a file opened for
// appending, so several processes can share one record without tearing lines.
#pragma once

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace fake_td {

class RecordSink {
 public:
  void append(const std::string& path, const nlohmann::json& line);

 private:
  std::ofstream* file_for(const std::string& path);
  std::map<std::string, std::ofstream> files_;
};

}  // namespace fake_td
