/*
 * Renders Mustache templates from a JSON view model by turning the JSON into mstch nodes,
 * recursively and member by member. Every object node also gets one lambda per registered filter.
 * Inside that filter's section, such a lambda looks up the named member of the same object, passes
 * its text through the filter and returns the escaped result. render reads the file and hands its
 * text to render_text, which builds the node tree and renders it.
 */
#include "dashboard/templates.h"

#include <fstream>
#include <limits>
#include <memory>
#include <mstch/mstch.hpp>
#include <sstream>

namespace tarvix::dashboard {
namespace {

using Filters = std::map<std::string, Templates::Filter>;

// The text between a filter's section tags comes with the template's spacing, so "{{#f}}
// created_at {{/f}}" still finds created_at; text that is all blank gives "".
std::string trim(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Strings pass unquoted and null becomes "". Any other value becomes its JSON text, e.g. 42 →
// "42", true → "true".
std::string scalar_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// The text a filter section produces: its result escaped, and with braces neutralised because
// Mustache renders a lambda's result again as template text.
std::string filter_output(const std::string& text) {
  std::string escaped = html_escape(text);
  std::string safe;
  safe.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '{') safe += "&#123;";
    else if (c == '}') safe += "&#125;";
    else safe.push_back(c);
  }
  return safe;
}

mstch::node to_node(const nlohmann::json& value, const Filters& filters);

mstch::node object_node(const nlohmann::json& value, const Filters& filters) {
  mstch::map map;
  for (const auto& [key, member] : value.items()) map.emplace(key, to_node(member, filters));
  if (!filters.empty()) {
    // One shared copy of the object serves every filter lambda of this object, and the lambdas
    // keep it alive for as long as the node tree holds them.
    auto object = std::make_shared<const nlohmann::json>(value);
    for (const auto& [name, filter] : filters) {
      auto apply = [object, filter](const std::string& member) -> mstch::node {
        auto found = object->find(trim(member));
        // A member name the object lacks renders as nothing.
        if (found == object->end()) return std::string();
        return filter_output(filter(scalar_text(*found)));
      };
      // insert_or_assign: a filter's name replaces a member of the same key in this object, so
      // that member can't be shown directly.
      map.insert_or_assign(name, mstch::lambda{apply});
    }
  }
  return map;
}

mstch::node to_node(const nlohmann::json& value, const Filters& filters) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return nullptr;
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      // Mustache numbers are plain ints; wider ones (chat ids) are shown as their digits.
      if (value.is_number_integer() && value.get<long long>() >= std::numeric_limits<int>::min() &&
          value.get<long long>() <= std::numeric_limits<int>::max() &&
          !(value.is_number_unsigned() &&
            value.get<unsigned long long>() > std::numeric_limits<int>::max())) {
        // Only values that fit in an int take this branch. E.g. a chat id of 5000000000 fails the
        // upper bound and is rendered by dump() as the string "5000000000".
        return static_cast<int>(value.get<long long>());
      }
      return value.dump();
    }
    case nlohmann::json::value_t::number_float:
      // Floats are shown as their JSON text, e.g. 1.5 → "1.5".
      return value.dump();
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::array: {
      mstch::array array;
      for (const auto& item : value) array.push_back(to_node(item, filters));
      return array;
    }
    case nlohmann::json::value_t::object:
      return object_node(value, filters);
    default:
      return nullptr;
  }
}

}  // namespace

Templates::Templates(std::filesystem::path folder) : folder_(std::move(folder)) {}

void Templates::add_filter(const std::string& name, Filter filter) {
  filters_[name] = std::move(filter);
}

std::string Templates::render(const std::string& name, const nlohmann::json& view) const {
  // Binary mode keeps the file's bytes exactly as stored, line endings included.
  std::ifstream in(folder_ / name, std::ios::binary);
  if (!in) throw TemplateError("template not found: " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return render_text(text.str(), view);
}

std::string Templates::render_text(const std::string& text, const nlohmann::json& view) const {
  // A view that is not an object, e.g. an array, is replaced by an empty object, so every tag
  // renders empty.
  const nlohmann::json& root = view.is_object() ? view : nlohmann::json::object();
  return mstch::render(text, to_node(root, filters_));
}

std::string html_escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace tarvix::dashboard
