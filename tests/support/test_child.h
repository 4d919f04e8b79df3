// The test child program (tests/child/main.cpp), which stands in for a shell and its tools in
// process tests so that the same test bodies run on every system.
#pragma once

#include <string>
#include <vector>

namespace tarvix::test {

// The command that starts the test child with these steps, e.g. {"out:pronto", "sleep:30000"}.
std::vector<std::string> test_child(const std::vector<std::string>& steps = {});

// The signals of terminate() and kill() (SIGTERM, SIGKILL), for platform::send_signal: on
// Windows, where every signal but 0 ends the process outright, they name its exit code.
inline constexpr int kTerminateSignal = 15;
inline constexpr int kKillSignal = 9;
// The exit status a child reports once ended so: 128 plus the signal number on every system.
inline constexpr int kTerminatedStatus = 128 + kTerminateSignal;
inline constexpr int kKilledStatus = 128 + kKillSignal;

}  // namespace tarvix::test
