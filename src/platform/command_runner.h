// Runs the system tools the product drives (launchctl, id, hdiutil, ditto, codesign, open,
// osascript, afplay, caffeinate, pkill, /bin/sh). Arguments are passed as a vector, never through
// a shell, so nothing in them is interpreted. Tests use a recording fake.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tarvix::platform {

struct CommandResult {
  int exit_code = -1;  // -1 when the program could not be started or was killed
  std::string output;  // standard output
  std::string error;   // standard error
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs the command, waits for it (at most `timeout` when given) and collects its output.
  virtual CommandResult run(const std::vector<std::string>& argv,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt) = 0;

  // Starts the command detached from this process (own session, no inherited output) and
  // returns at once. Returns false when it could not be started.
  virtual bool start_detached(const std::vector<std::string>& argv) = 0;

  // Starts the command beside this process (output discarded) and hands back its handle, for a
  // companion that the caller ends later. Throws std::system_error when it cannot be started.
  // A recording fake overrides it and returns an empty handle.
  virtual ChildProcess start(const std::vector<std::string>& argv);
};

// The real runner, on top of process spawning.
class SystemCommandRunner final : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt) override;
  bool start_detached(const std::vector<std::string>& argv) override;
};

}  // namespace tarvix::platform
