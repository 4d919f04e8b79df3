// Paths and UTF-8 text. Text inside the program is UTF-8 on every system; a path built from a
// plain std::string is read in the local code page on Windows ("João" would become "JoÃ£o"), and
// path::string() answers in that code page too. These two go through char8_t instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvix::common {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace tarvix::common
