// The ".env" file: NAME=value lines read into the process environment.
//
// Syntax: one assignment per line, optionally preceded by "export "; blank lines and lines
// starting with "#" are skipped, as are lines without "=" or with a name that is not a shell
// variable name. A value may be quoted: "…" (with \" \\ \n escapes) or '…' (taken literally);
// an unquoted value is trimmed and ends before a " #" comment.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tarvix::common {

// The assignments of a .env text; of a name given twice the last value counts.
std::map<std::string, std::string> parse_env_text(std::string_view text);

// Sets every variable of the file that is not set in the environment yet (a variable that is
// set, even to empty text, keeps its value). A missing or unreadable file changes nothing.
void load_env_file(const std::filesystem::path& file);

}  // namespace tarvix::common
