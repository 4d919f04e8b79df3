// This process's own arguments as the system handed them over, as UTF-8: what a child started by
// a test actually received, independent of how main() was given them.
#pragma once

#include <string>
#include <vector>

namespace tarvix::test {

std::vector<std::string> own_arguments();

}  // namespace tarvix::test
