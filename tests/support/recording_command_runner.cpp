/*
 * Records every call under one mutex and answers from scripted handlers keyed by argv[0]. run and
 * start copy their handler while holding the lock and call it only after releasing it. This lets a
 * handler call back into the runner, to script more answers or read the calls, without deadlocking
 * on the non-recursive mutex. Detached starts are only recorded and report the scripted outcome.
 */
#include "support/recording_command_runner.h"

namespace tarvix::test {

// The timeout is ignored. An empty argv is still recorded but never matches a responder, so it
// gets exit 0 with empty output.
platform::CommandResult RecordingCommandRunner::run(const std::vector<std::string>& argv,
                                                    std::optional<std::chrono::milliseconds>) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({argv, false});
    if (!argv.empty()) {
      auto found = responders_.find(argv.front());
      // The responder is copied, so a concurrent on() for the same program cannot change it while
      // it runs.
      if (found != responders_.end()) responder = found->second;
    }
  }
  if (responder) return responder(argv);
  return platform::CommandResult{0, "", ""};
}

bool RecordingCommandRunner::start_detached(const std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  calls_.push_back({argv, true});
  return !detached_fails_;
}

platform::ChildProcess RecordingCommandRunner::start(const std::vector<std::string>& argv) {
  Starter starter;
  {
    std::lock_guard lock(mutex_);
    // Marked as a companion: not detached, and a handle goes back to the caller.
    calls_.push_back({argv, false, true});
    starter = starter_;
  }
  // Without a starter, callers get a default-constructed handle.
  return starter ? starter(argv) : platform::ChildProcess();
}

void RecordingCommandRunner::on_start(Starter starter) {
  std::lock_guard lock(mutex_);
  starter_ = std::move(starter);
}

void RecordingCommandRunner::on(const std::string& program, Responder responder) {
  std::lock_guard lock(mutex_);
  // A later call for the same program replaces the earlier responder.
  responders_[program] = std::move(responder);
}

void RecordingCommandRunner::answer(const std::string& program, int exit_code, std::string output) {
  on(program, [exit_code, output = std::move(output)](const std::vector<std::string>&) {
    return platform::CommandResult{exit_code, output, ""};
  });
}

// Returns a copy, so callers can inspect it while other threads keep adding calls.
std::vector<RecordingCommandRunner::Call> RecordingCommandRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::vector<std::string>> RecordingCommandRunner::commands() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> result;
  for (const auto& call : calls_) result.push_back(call.argv);
  return result;
}

std::vector<std::vector<std::string>> RecordingCommandRunner::commands_of(
    const std::string& program) const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> result;
  for (const auto& call : calls_) {
    // Matches argv[0] exactly, so "/bin/sh" and "sh" count as different programs.
    if (!call.argv.empty() && call.argv.front() == program) result.push_back(call.argv);
  }
  return result;
}

}  // namespace tarvix::test
