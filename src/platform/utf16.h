// Text at the Windows API edge: the program keeps UTF-8 everywhere and converts to and from
// UTF-16 only where it calls the system. Invalid input is replaced, never an error.
#pragma once

#include <string>
#include <string_view>

namespace tarvix::platform {

std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace tarvix::platform
