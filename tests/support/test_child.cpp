/*
 * Prepends the child program's build-time path, TARVIX_TEST_CHILD, to the given steps.
 */
#include "support/test_child.h"

namespace tarvix::test {

std::vector<std::string> test_child(const std::vector<std::string>& steps) {
  std::vector<std::string> command = {TARVIX_TEST_CHILD};
  command.insert(command.end(), steps.begin(), steps.end());
  return command;
}

}  // namespace tarvix::test
