#include <algorithm>
#include <cctype>

#include "platform/environment.h"
#include "platform/machine.h"

namespace tarvix::platform {

// A 32-bit process on 64-bit Windows sees the machine's own name in PROCESSOR_ARCHITEW6432.
std::string machine_architecture() {
  std::string machine = get_env("PROCESSOR_ARCHITEW6432").value_or(get_env_or("PROCESSOR_ARCHITECTURE", ""));
  std::transform(machine.begin(), machine.end(), machine.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return machine;
}

}  // namespace tarvix::platform
