/*
 * Parses .env text into name and value pairs, then sets in the process environment only the names
 * not already set. parse_env_text walks the text line by line, trims each line, and skips comments
 * and invalid names; read_value picks the quoting rule from the value's first character.
 */
#include "common/env_file.h"

#include <fstream>
#include <sstream>

#include "platform/environment.h"

namespace tarvix::common {
namespace {

// Newline is absent because lines are already split on it; '\r' is included so CRLF files parse
// like LF ones.
constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view trim(std::string_view text) {
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Shell variable rule: "A_1" passes, while "1A", "A-B" and an empty name are rejected.
bool valid_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool word =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

// Works on the text after the opening quote: a backslash takes the next character literally,
// except that n becomes a newline, and a lone trailing backslash is kept as text.
std::string double_quoted(std::string_view body) {
  std::string value;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) {
      char next = body[++i];
      value += next == 'n' ? '\n' : next;
    } else if (body[i] == '"') {
      break;  // the closing quote; what follows it is ignored
    } else {
      value += body[i];
    }
  }
  return value;
}

// A '#' starts a comment only after a space or tab and never at the first character: A=x#y keeps
// "x#y", A=#y keeps "#y", and A=x #y gives "x".
std::string unquoted(std::string_view raw) {
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '#' && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
      return std::string(trim(raw.substr(0, i)));
    }
  }
  return std::string(raw);
}

std::string read_value(std::string_view raw) {
  // The double-quoted form applies only when another quote follows; "abc with no closing quote
  // falls through to unquoted and keeps its quote as text.
  if (raw.size() >= 2 && raw.front() == '"' && raw.find('"', 1) != std::string_view::npos) {
    return double_quoted(raw.substr(1));
  }
  // Single quotes take everything up to the next quote literally, with no escapes; text after the
  // closing quote is dropped.
  if (raw.size() >= 2 && raw.front() == '\'') {
    auto close = raw.find('\'', 1);
    if (close != std::string_view::npos) return std::string(raw.substr(1, close - 1));
  }
  return unquoted(raw);
}

}  // namespace

std::map<std::string, std::string> parse_env_text(std::string_view text) {
  std::map<std::string, std::string> result;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // Moves past the newline; a last line without one empties the text and ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // Only "export" followed by a space is stripped, and the rest is trimmed again, so extra
    // spaces after it do not matter.
    if (line.substr(0, 7) == "export ") line = trim(line.substr(7));
    auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, equals));
    if (!valid_name(name)) continue;
    // A later line overwrites an earlier one with the same name: A=1 then A=2 leaves "2".
    result[std::string(name)] = read_value(trim(line.substr(equals + 1)));
  }
  return result;
}

void load_env_file(const std::filesystem::path& file) {
  // Binary mode keeps '\r' characters as they are; trim removes them later.
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  for (const auto& [name, value] : parse_env_text(text.str())) {
    if (!platform::get_env(name.c_str())) platform::set_env(name.c_str(), value);
  }
}

}  // namespace tarvix::common
