// Reading and writing XML property lists (LaunchAgent files, `hdiutil -plist` output, an
// application's Info.plist) on top of libplist. Only the few shapes the product needs are exposed;
// nothing of libplist leaks out of this module.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvix::system {

// One entry of a dictionary to be written. Entries are written in the order given, so the caller
// decides the key order (LaunchAgents are written with their keys in alphabetical order).
struct PlistValue;
using PlistDictEntries = std::vector<std::pair<std::string, PlistValue>>;
struct PlistValue {
  std::variant<std::string, bool, unsigned long long, std::vector<std::string>, PlistDictEntries>
      value;
};

// The XML text (version 1.0, UTF-8, with the standard document type) of a dictionary.
std::string plist_xml(const PlistDictEntries& root);

// A parsed property list (XML or binary). Empty when the text is not a property list.
class ParsedPlist {
 public:
  static ParsedPlist parse(std::string_view text);
  static ParsedPlist read_file(const std::filesystem::path& file);  // empty when unreadable

  ParsedPlist(ParsedPlist&& other) noexcept;
  ParsedPlist& operator=(ParsedPlist&& other) noexcept;
  ParsedPlist(const ParsedPlist&) = delete;
  ParsedPlist& operator=(const ParsedPlist&) = delete;
  ~ParsedPlist();

  bool valid() const { return root_ != nullptr; }
  bool root_is_dict() const;

  // The string value of a top-level key; nothing when absent or not a string.
  std::optional<std::string> string_at(const char* key) const;
  // The elements of a top-level array of strings: nothing when the key is absent (an empty
  // list), or when it is not an array; an element that is not a string makes the whole answer
  // nothing as well, since no caller can compare such a list with text.
  std::optional<std::vector<std::string>> strings_at(const char* key) const;
  // For each dictionary in the top-level array `array_key`, the string under `member` (empty
  // when missing or not a string), in array order.
  std::vector<std::string> member_of_each(const char* array_key, const char* member) const;

 private:
  explicit ParsedPlist(void* root) : root_(root) {}
  void* root_ = nullptr;
};

}  // namespace tarvix::system
