// The entry point of every process: prepares the database, handles --after-install, dispatches
// the role switches, and reports any error that escapes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/roles.h"
#include "platform/os.h"

namespace tarvix::app {

// The start-at-login operations the launcher needs (implemented by the startup service).
class StartupOperations {
 public:
  virtual ~StartupOperations() = default;
  virtual void set_startup(bool enabled) = 0;  // throws on failure
  virtual bool startup_enabled() = 0;
  virtual bool startup_configuration_valid() = 0;
};

// Everything the dispatch depends on, so each branch can be exercised with fakes.
struct LauncherContext {
  platform::Os os = platform::build_os();
  bool installed = false;
  std::filesystem::path executable;
  StartupOperations* startup = nullptr;
  std::function<bool()> dashboard_ready;
  std::function<void(const std::string&)> open_in_browser;
  std::function<int(const Args&)> run_dashboard;
  std::function<int(const Args&)> run_monitor;
  std::function<int(const Args&)> run_tray;
};

// Handles --after-install, then the role switches in their order, then the no-switch path.
// Returns the exit status.
int dispatch(Args args, const LauncherContext& context);

// main() of the executable: the whole start under the start-up error report.
int main(int argc, char** argv);

}  // namespace tarvix::app
