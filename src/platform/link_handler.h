// Whether the system has a program registered to open links of a scheme (such as tg:).
#pragma once

#include <string>

namespace tarvix::platform {

// Windows: whether HKEY_CLASSES_ROOT\<scheme>\shell\open\command can be opened; any failure
// counts as not registered. Other systems keep no such registry: false.
bool link_handler_registered(const std::string& scheme);

}  // namespace tarvix::platform
