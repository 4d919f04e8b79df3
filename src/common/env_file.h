// A ".env" file: NAME=value lines read into the process environment.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tarvix::common {

// Parses the text: blank lines and lines starting with "#" are skipped, an optional leading
// "export " is allowed, white space around names and values is trimmed, and a value enclosed in
// matching single or double quotes loses them. Lines without "=" or with an invalid name are
// ignored.
std::map<std::string, std::string> parse_env_text(const std::string& text);

// Reads the file into the environment; variables already set keep their values. A missing or
// unreadable file is no error.
void load_env_file(const std::filesystem::path& file);

}  // namespace tarvix::common
