/*
 * Lower-cases the machine field of uname; a failed uname gives an empty string.
 */
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>

#include "platform/machine.h"

namespace tarvix::platform {

std::string machine_architecture() {
  struct utsname names {};
  if (::uname(&names) != 0) return "";
  std::string machine = names.machine;
  std::transform(machine.begin(), machine.end(), machine.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return machine;
}

}  // namespace tarvix::platform
