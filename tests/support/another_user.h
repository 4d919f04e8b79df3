// A look at this process's state by a process of another, unprivileged user.
#pragma once

#include <functional>
#include <optional>

namespace tarvix::test {

// Runs `body` in a child process of this one that has become the unprivileged user "nobody" (when
// this process is root; otherwise it stays this user, unprivileged already) and answers its
// result, from 0 to 254. Nothing when the child could not change user, or when this system
// gives a test no such child (Windows).
std::optional<int> result_as_another_user(const std::function<int()>& body);

}  // namespace tarvix::test
