/*
 * Runs a command with its standard output and error sent to two temporary files, then reads both
 * files back into the result once the child has ended or been killed. A detached start hands the
 * child to a background thread that waits for it. The shared start discards output and gives the
 * handle to the caller.
 */
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/command_runner.h"
#include "platform/process.h"

namespace tarvix::platform {
namespace {

// A private temporary file that is removed when the holder goes.
class TempCapture {
 public:
  // GetTempFileNameW with a zero unique number creates the empty file itself; when it fails the
  // path stays empty and the destructor removes nothing.
  TempCapture() {
    const std::wstring folder = std::filesystem::temp_directory_path().wstring();
    wchar_t name[MAX_PATH] = {};
    if (::GetTempFileNameW(folder.c_str(), L"tvx", 0, name) != 0) path_ = name;
  }
  ~TempCapture() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  TempCapture(const TempCapture&) = delete;
  TempCapture& operator=(const TempCapture&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

CommandResult SystemCommandRunner::run(const std::vector<std::string>& argv,
                                       std::optional<std::chrono::milliseconds> timeout) {
  CommandResult result;
  TempCapture out;
  TempCapture err;
  SpawnOptions options;
  options.stdout_file = out.path();
  options.stderr_file = err.path();
  try {
    ChildProcess child = spawn(argv, options);
    auto status = child.wait(timeout);
    // No status means the timeout passed: the child is killed and then waited for so that it is
    // reaped, and the result reports -1.
    if (!status) {
      child.kill();
      child.wait();
      result.exit_code = -1;
    } else {
      result.exit_code = *status;
    }
  } catch (const std::exception& error) {
    // A failed start returns at once, with the exception's message as the error text and no
    // output.
    result.exit_code = -1;
    result.error = error.what();
    return result;
  }
  result.output = out.read();
  result.error = err.read();
  return result;
}

bool SystemCommandRunner::start_detached(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.new_session = true;
  options.discard_output = true;
  try {
    // Waiting releases the child's handle once it ends; the child may outlive this process.
    auto child = std::make_shared<ChildProcess>(spawn(argv, options));
    std::thread([child] { child->wait(); }).detach();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

ChildProcess CommandRunner::start(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.discard_output = true;
  return spawn(argv, options);
}

}  // namespace tarvix::platform
