// Reads the lines appended to the inbox file since the last call. The file may not exist yet; a
// last line without its line break waits for it, so a writer may append in pieces.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace fake_td {

class InboxReader {
 public:
  explicit InboxReader(std::string path) : path_(std::move(path)) {}
  InboxReader(const InboxReader&) = delete;
  InboxReader& operator=(const InboxReader&) = delete;

  std::vector<std::string> read_new_lines();

 private:
  std::string path_;
  std::ifstream file_;
  std::string partial_;
};

}  // namespace fake_td
