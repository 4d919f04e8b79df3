// A CommandRunner that records every command instead of running it. Answers are scripted per
// program name (argv[0]); a scripted answer may also act (copy a file, fail) to stand for the
// tool's effect. Unscripted commands succeed with empty output.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/command_runner.h"

namespace tarvix::test {

class RecordingCommandRunner : public platform::CommandRunner {
 public:
  using Responder = std::function<platform::CommandResult(const std::vector<std::string>& argv)>;

  // Makes the handle a companion start returns; unset, starts return an empty handle.
  using Starter = std::function<platform::ChildProcess(const std::vector<std::string>& argv)>;

  struct Call {
    std::vector<std::string> argv;
    bool detached = false;
    bool companion = false;  // through start(): runs beside this process, handle returned
  };

  platform::CommandResult run(const std::vector<std::string>& argv,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt) override;
  bool start_detached(const std::vector<std::string>& argv) override;
  platform::ChildProcess start(const std::vector<std::string>& argv) override;
  void on_start(Starter starter);

  // Every later call of `program` answers through the responder.
  void on(const std::string& program, Responder responder);
  // Every later call of `program` exits with this status and output.
  void answer(const std::string& program, int exit_code, std::string output = "");
  // Detached starts report failure from now on.
  void fail_detached_starts() { detached_fails_ = true; }

  std::vector<Call> calls() const;
  // The argument vectors of the calls, in order.
  std::vector<std::vector<std::string>> commands() const;
  // The calls whose program is `program`.
  std::vector<std::vector<std::string>> commands_of(const std::string& program) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, Responder> responders_;
  bool detached_fails_ = false;
  Starter starter_;
};

}  // namespace tarvix::test
