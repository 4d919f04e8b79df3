// The build-time writer of release.json: run by the build of the installed application, never by
// a role. Prints the path of the file it wrote.
#include <iostream>

#include "app/release_config.h"

int main() {
  try {
    std::cout << tarvix::app::write_build_config().string() << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
}
