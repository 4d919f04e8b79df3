#include "support/another_user.h"

namespace tarvix::test {

// A process of another user needs that user's credentials; a test has none.
std::optional<int> result_as_another_user(const std::function<int()>&) { return std::nullopt; }

}  // namespace tarvix::test
