/*
 * Picks the Os from the build's predefined macros and gives each value its name.
 */
#include "platform/os.h"

namespace tarvix::platform {

Os build_os() {
#if defined(__APPLE__)
  return Os::macos;
#elif defined(_WIN32)
  return Os::windows;
#else
  return Os::other;
#endif
}

std::string_view os_name(Os os) {
  // A value outside the enum also reaches the final return and is named other.
  switch (os) {
    case Os::macos: return "macos";
    case Os::windows: return "windows";
    case Os::other: break;
  }
  return "other";
}

}  // namespace tarvix::platform
