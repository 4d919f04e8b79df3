/*
 * Runs child processes. run redirects stdout and stderr into files in a fresh temporary folder,
 * waits up to the timeout, kills the child on expiry and reads both files back; setup or spawn
 * failures come back as an error string. start_detached starts an output-discarding child in a new
 * session and reaps it on a detached thread. CommandRunner::start hands the running child to the
 * caller.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/command_runner.h"
#include "platform/process.h"
#include "platform/temp_folder.h"

namespace tarvix::platform {
namespace {

// Two capture files in a private temporary folder, removed with it when the holder goes.
class OutputCapture {
 public:
  OutputCapture() : folder_(make_temp_folder("tarvix-cmd-")) {}
  ~OutputCapture() {
    std::error_code ec;
    // remove_all takes both capture files with the folder; the error_code keeps the destructor
    // from throwing.
    std::filesystem::remove_all(folder_, ec);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  std::filesystem::path out() const { return folder_ / "out"; }
  std::filesystem::path err() const { return folder_ / "err"; }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

CommandResult SystemCommandRunner::run(const std::vector<std::string>& argv,
                                       std::optional<std::chrono::milliseconds> timeout) {
  CommandResult result;
  SpawnOptions options;
  std::unique_ptr<OutputCapture> capture;
  try {
    // Without a capture folder the child is never spawned; only the error text is returned.
    capture = std::make_unique<OutputCapture>();
  } catch (const std::exception& error) {
    result.error = error.what();
    return result;
  }
  options.stdout_file = capture->out();
  options.stderr_file = capture->err();
  try {
    ChildProcess child = spawn(argv, options);
    auto status = child.wait(timeout);
    // A timeout gives no status. The child is killed and waited for so it is reaped before its
    // files are read; exit_code -1 marks the timeout, and any partial output is still returned.
    if (!status) {
      child.kill();
      child.wait();
      result.exit_code = -1;
    } else {
      result.exit_code = *status;
    }
  } catch (const std::exception& error) {
    result.exit_code = -1;
    result.error = error.what();
    return result;
  }
  result.output = OutputCapture::read(capture->out());
  // This overwrites error with the child's stderr text.
  result.error = OutputCapture::read(capture->err());
  return result;
}

bool SystemCommandRunner::start_detached(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.new_session = true;
  options.discard_output = true;
  try {
    // The child may outlive this process; while this process lives, a waiting thread reaps it so
    // it never lingers as a zombie.
    auto child = std::make_shared<ChildProcess>(spawn(argv, options));
    // The shared_ptr keeps the ChildProcess alive for the reaping thread after this function
    // returns.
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
