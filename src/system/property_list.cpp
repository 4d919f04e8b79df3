/*
 * Converts the PlistValue tree into libplist nodes for XML output, and wraps a parsed libplist
 * root in a move-only owner whose lookups give back only strings, string arrays or per-dictionary
 * members. build and build_dict call each other to descend into nested dictionaries. The parsed
 * root is kept as void* so that libplist types stay out of the header, and it is freed by
 * whichever object holds it last.
 */
#include "system/property_list.h"

#include <plist/plist.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace tarvix::system {
namespace {

// Declared ahead because build_dict and build call each other for nested dictionaries.
plist_t build(const PlistValue& value);

plist_t build_dict(const PlistDictEntries& entries) {
  plist_t dict = plist_new_dict();
  // Each child node from build is attached to the dictionary and freed together with it when the
  // root is freed.
  for (const auto& [key, value] : entries) plist_dict_set_item(dict, key.c_str(), build(value));
  return dict;
}

plist_t build(const PlistValue& value) {
  struct Builder {
    plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
    plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
    // Numbers are written as unsigned integers; the variant has no signed or real alternative.
    plist_t operator()(unsigned long long number) const { return plist_new_uint(number); }
    plist_t operator()(const std::vector<std::string>& items) const {
      plist_t array = plist_new_array();
      for (const auto& item : items) plist_array_append_item(array, plist_new_string(item.c_str()));
      return array;
    }
    plist_t operator()(const PlistDictEntries& entries) const { return build_dict(entries); }
  };
  return std::visit(Builder{}, value.value);
}

std::optional<std::string> string_of(plist_t node) {
  // A null node covers a missing key or array slot; any non-string node type gives nothing rather
  // than empty text.
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  // A string node without text reads as empty text, which is distinct from the nothing returned
  // for a non-string node.
  if (text == nullptr) return std::string();
  return std::string(text, length);
}

}  // namespace

std::string plist_xml(const PlistDictEntries& root) {
  // The unique_ptr frees the whole tree even when the throw below leaves early.
  std::unique_ptr<void, decltype(&plist_free)> dict(build_dict(root), plist_free);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict.get(), &xml, &length);
  // The return code is not checked; a null buffer is what signals failure here.
  if (xml == nullptr) throw std::runtime_error("property list could not be written");
  // Copies by the reported length rather than up to a terminator, so the text is exactly what
  // libplist wrote.
  std::string text(xml, length);
  plist_to_xml_free(xml);
  return text;
}

ParsedPlist ParsedPlist::parse(std::string_view text) {
  // Empty text, and text longer than uint32_t can count (the type of libplist's length parameter),
  // give an empty result before libplist is called; this check also keeps the cast below lossless.
  if (text.empty() || text.size() > std::numeric_limits<uint32_t>::max()) return ParsedPlist(nullptr);
  plist_t root = nullptr;
  // root starts out null, so a parse that produces no node leaves the result empty.
  plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
  return ParsedPlist(root);
}

ParsedPlist ParsedPlist::read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return ParsedPlist(nullptr);
  std::ostringstream text;
  // Reads the whole file through its buffer; a file that opens but holds nothing becomes empty
  // text and therefore an empty result.
  text << in.rdbuf();
  return parse(text.str());
}

ParsedPlist::ParsedPlist(ParsedPlist&& other) noexcept : root_(other.root_) {
  // Nulling the source keeps its destructor from freeing the tree that this object now owns.
  other.root_ = nullptr;
}

ParsedPlist& ParsedPlist::operator=(ParsedPlist&& other) noexcept {
  // Without this check, a self-move would free the root and then keep the freed pointer.
  if (this != &other) {
    if (root_ != nullptr) plist_free(static_cast<plist_t>(root_));
    root_ = other.root_;
    other.root_ = nullptr;
  }
  return *this;
}

ParsedPlist::~ParsedPlist() {
  if (root_ != nullptr) plist_free(static_cast<plist_t>(root_));
}

bool ParsedPlist::root_is_dict() const {
  return root_ != nullptr && plist_get_node_type(static_cast<plist_t>(root_)) == PLIST_DICT;
}

std::optional<std::string> ParsedPlist::string_at(const char* key) const {
  if (!root_is_dict()) return std::nullopt;
  return string_of(plist_dict_get_item(static_cast<plist_t>(root_), key));
}

std::optional<std::vector<std::string>> ParsedPlist::strings_at(const char* key) const {
  if (!root_is_dict()) return std::nullopt;
  plist_t array = plist_dict_get_item(static_cast<plist_t>(root_), key);
  // A missing key counts as an empty list, whereas a key that is present but not an array gives
  // nothing.
  if (array == nullptr) return std::vector<std::string>{};
  if (plist_get_node_type(array) != PLIST_ARRAY) return std::nullopt;
  std::vector<std::string> items;
  uint32_t size = plist_array_get_size(array);
  for (uint32_t i = 0; i < size; ++i) {
    auto text = string_of(plist_array_get_item(array, i));
    // A single non-string element discards the whole list.
    if (!text) return std::nullopt;
    items.push_back(std::move(*text));
  }
  return items;
}

std::vector<std::string> ParsedPlist::member_of_each(const char* array_key,
                                                     const char* member) const {
  std::vector<std::string> values;
  if (!root_is_dict()) return values;
  plist_t array = plist_dict_get_item(static_cast<plist_t>(root_), array_key);
  // A missing or non-array key gives an empty vector, which a caller cannot tell apart from an
  // empty array.
  if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) return values;
  uint32_t size = plist_array_get_size(array);
  for (uint32_t i = 0; i < size; ++i) {
    plist_t entry = plist_array_get_item(array, i);
    std::optional<std::string> value;
    if (entry != nullptr && plist_get_node_type(entry) == PLIST_DICT) {
      value = string_of(plist_dict_get_item(entry, member));
    }
    // Entries that are not dictionaries, and members that are missing, push empty text, so each
    // index still matches its array position.
    values.push_back(value.value_or(""));
  }
  return values;
}

}  // namespace tarvix::system
