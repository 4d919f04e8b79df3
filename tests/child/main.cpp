// The child program of the process tests: it runs its arguments as steps, in order, so that a
// test starts the same child on every system instead of a shell and its tools. Steps:
//   out:TEXT     writes TEXT and a line break to standard output
//   err:TEXT     the same to standard error
//   env:NAME     writes the variable's value (nothing when unset) and a line break
//   pwd          writes the working folder and a line break
//   sleep:MS     sleeps that many milliseconds
//   ignore-term  ignores the polite request to end (see child/system.h)
//   lock:PATH    takes the file lock at PATH and keeps it; exits 1 when another holder has it
//   exit:N       exits with status N
// With every step done it exits 0. Each write reaches its stream at once and byte for byte, so a
// child ended from outside has written all it got to.
// When TARVIX_TEST_CHILD_RECORD names a file, the arguments are no steps: the program appends them,
// joined by blanks, as one line to that file and exits 0. Copied under the name of a system tool,
// it records how that tool was called.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child/system.h"
#include "common/path_text.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "support/own_arguments.h"

namespace {

using namespace tarvix;

void write_line(std::FILE* stream, const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Runs one step; false when the step is unknown.
bool run_step(const std::string& step, std::vector<platform::FileLock>& locks) {
  const auto colon = step.find(':');
  const std::string name = step.substr(0, colon);
  const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (name == "out") {
    write_line(stdout, value);
  } else if (name == "err") {
    write_line(stderr, value);
  } else if (name == "env") {
    write_line(stdout, platform::get_env_or(value.c_str(), ""));
  } else if (name == "pwd") {
    write_line(stdout, common::path_to_utf8(std::filesystem::current_path()));
  } else if (name == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(value)));
  } else if (name == "ignore-term") {
    test::child::ignore_end_request();
  } else if (name == "lock") {
    auto lock = platform::FileLock::try_acquire(common::path_from_utf8(value));
    if (!lock) std::exit(1);
    locks.push_back(std::move(*lock));
  } else if (name == "exit") {
    std::exit(std::stoi(value));
  } else {
    return false;
  }
  return true;
}

void record(const std::string& file, const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 1; i < arguments.size(); ++i) line += (i > 1 ? " " : "") + arguments[i];
  std::ofstream(common::path_from_utf8(file), std::ios::app) << line << '\n';
}

}  // namespace

int main() {
  test::child::write_bytes_unchanged();
  const std::vector<std::string> arguments = test::own_arguments();
  if (auto file = platform::get_env("TARVIX_TEST_CHILD_RECORD")) {
    record(*file, arguments);
    return 0;
  }
  std::vector<platform::FileLock> locks;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (!run_step(arguments[i], locks)) {
      write_line(stderr, "passo desconhecido: " + arguments[i]);
      return 125;
    }
  }
  return 0;
}
