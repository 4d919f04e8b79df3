// The build-time writer of release.json: run by the build of the installed application, never by
// a role. Prints the path of the file it wrote.
#include <iostream>

#include "runtime/release_config.h"

int main() {
  try {
    std::cout << tarvix::runtime::write_build_config().string() << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
