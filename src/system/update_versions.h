// Version texts and the name of the running system as the update feed knows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace tarvix::system {

// "macos", "windows", or "linux" for every other system.
std::string operating_system(platform::Os os = platform::build_os());

// The dotted decimal numbers of a version ("v2.6.1" gives 2, 6, 1): blanks around and leading
// "v"s are dropped; any piece that is not a decimal number (an empty one included) makes the
// whole version (0).
std::vector<long long> version_parts(std::string_view text);

// Compares the parts from the left; the first difference decides, and of two versions where one
// is a prefix of the other the shorter is older (2.6.0 is newer than 2.6).
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace tarvix::system
