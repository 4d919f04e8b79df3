// Facts about the machine the process runs on.
#pragma once

#include <string>

namespace tarvix::platform {

// The hardware architecture name as the operating system reports it, in lower case ("x86_64",
// "arm64" on Apple silicon, "amd64" on 64-bit Windows).
std::string machine_architecture();

}  // namespace tarvix::platform
