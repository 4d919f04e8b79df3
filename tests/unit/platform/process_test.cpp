/*
 * Tests process spawning, waiting and termination, the command runner's captured output and
 * timeouts, detached starts and the file lock. A helper child program acts out the commands each
 * test passes it, such as "out:", "err:", "exit:" and "sleep:".
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/path_text.h"
#include "platform/command_runner.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "support/process_helpers.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace tarvix::platform {
namespace {

using test::test_child;

// Reads the whole file as raw bytes, so line endings are compared exactly.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// out.log already holds "antes\n", so the expected text shows the child appending to it. The child
// prints its working folder and the extra variable, writes to stderr separately and exits with 3.
TEST(Process, SpawnAppendsOutputInTheWorkingFolderWithExtraEnvironment) {
  test::TempDir dir;
  SpawnOptions options;
  options.working_dir = dir.path();
  options.stdout_file = dir.path() / "out.log";
  options.stderr_file = dir.path() / "err.log";
  options.extra_env["TARVIX_PROBE"] = "olá";
  std::ofstream(dir.path() / "out.log", std::ios::binary) << "antes\n";
  auto child = spawn(test_child({"pwd", "env:TARVIX_PROBE", "err:erro", "exit:3"}), options);
  EXPECT_EQ(child.wait(), 3);
  EXPECT_EQ(read_file(dir.path() / "out.log"),
            "antes\n" + common::path_to_utf8(dir.path()) + "\nolá\n");
  EXPECT_EQ(read_file(dir.path() / "err.log"), "erro\n");
  EXPECT_FALSE(child.running());
}

// A 50 ms wait on a running child returns no status. After terminate, the wait returns the
// helper's terminated status. Pid 0 never counts as alive, and spawning a missing program throws.
TEST(Process, TerminateWaitAndSignalProbe) {
  auto child = spawn(test_child({"sleep:30000"}));
  EXPECT_TRUE(child.running());
  EXPECT_TRUE(process_alive(child.pid()));
  EXPECT_EQ(child.wait(std::chrono::milliseconds(50)), std::nullopt);
  child.terminate();
  EXPECT_EQ(child.wait(std::chrono::seconds(5)), test::kTerminatedStatus);
  EXPECT_FALSE(process_alive(child.pid()));
  EXPECT_FALSE(process_alive(0));
  EXPECT_THROW(spawn({"/nonexistent/program"}), std::system_error);
}

// The argument must come back verbatim: substr(4) drops the "out:" command prefix. A timeout and a
// missing tool both report exit code -1.
TEST(CommandRunner, CollectsOutputStatusAndTimesOut) {
  SystemCommandRunner runner;
  auto result = runner.run(test_child({"out:saída", "err:problema", "exit:4"}));
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.output, "saída\n");
  EXPECT_EQ(result.error, "problema\n");
  // Arguments are never interpreted by a shell, POSIX or Windows.
  const std::string text = "out:$HOME; rm -rf / & del %PATH% ^| \"aspas\"";
  EXPECT_EQ(runner.run(test_child({text})).output, text.substr(4) + "\n");
  EXPECT_EQ(runner.run(test_child({"sleep:5000"}), std::chrono::milliseconds(100)).exit_code, -1);
  EXPECT_EQ(runner.run({"/nonexistent/tool"}).exit_code, -1);
}

// Children of this process that ended but were not reaped.
int zombie_children() {
  // Counts ended but unreaped children of this process.
  return static_cast<int>(test::zombie_children(current_pid()).size());
}

// A detached start reports success or failure. The 200 ms pause plus polling for up to 5 s gives
// the OS time to reap before the count must reach zero.
TEST(CommandRunner, DetachedStartLeavesNoZombie) {
  SystemCommandRunner runner;
  EXPECT_TRUE(runner.start_detached(test_child()));
  EXPECT_FALSE(runner.start_detached({"/nonexistent/tool"}));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  while (zombie_children() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(zombie_children(), 0);
}

// A second lock in the same process and one in a child process (exit code 1) are both refused.
// Once the first holder is reset, the lock can be taken again.
TEST(FileLock, SecondHolderIsRefusedUntilTheFirstGoes) {
  test::TempDir dir;
  auto path = dir.path() / ".lock";
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(FileLock::try_acquire(path).has_value());
  // Another process is refused as well.
  SystemCommandRunner runner;
  EXPECT_EQ(runner.run(test_child({"lock:" + common::path_to_utf8(path)})).exit_code, 1);
  first.reset();
  EXPECT_TRUE(FileLock::try_acquire(path).has_value());
}

}  // namespace
}  // namespace tarvix::platform
