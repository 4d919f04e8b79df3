// The operating system the product logic acts for. Taken from the build by default; tests pass
// another value so that the macOS and Windows rules run on this machine.
#pragma once

#include <string_view>

namespace tarvix::platform {

enum class Os { macos, windows, other };

// The system this build runs on.
Os build_os();

std::string_view os_name(Os os);

}  // namespace tarvix::platform
