/*
 * Forks a child that, when root, drops to uid and gid 65534, runs the body and exits with its low
 * byte. Exit code 255 means the switch failed, so a body must answer 0 to 254.
 */
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/another_user.h"

namespace tarvix::test {

std::optional<int> result_as_another_user(const std::function<int()>& body) {
  constexpr int kNoSwitch = 255;
  pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // Groups are dropped first, because after setuid the child can no longer change them.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(kNoSwitch);
    }
    ::_exit(body() & 0xff);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kNoSwitch) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace tarvix::test
