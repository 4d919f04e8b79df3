// Reads the lines appended to the inbox file since the last call. The file may not exist yet; a
// last line without its line break waits for it, so a writer may append in pieces. The file is
// opened afresh on each call and read from where the last call stopped: a stream that once met
// the end of the file does not see what is appended later on every system (Windows).
#pragma once

#include <cstdint>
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
  std::uint64_t offset_ = 0;
  std::string partial_;
};

}  // namespace fake_td
