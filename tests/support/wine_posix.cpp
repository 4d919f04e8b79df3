/*
 * Outside Windows builds, the tests never count as running under Wine.
 */
#include "support/wine.h"

namespace tarvix::test {

bool running_under_wine() { return false; }

}  // namespace tarvix::test
