// The dashboard process's state, handed to every area's route registration. It is built once
// in run_dashboard (tests build their own) and outlives the server; handlers reach the monitor
// supervision, the system tools, the templates and the demo switch only through it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dashboard/supervision.h"
#include "dashboard/templates.h"
#include "platform/command_runner.h"
#include "platform/os.h"

namespace tarvix::dashboard {

class Dashboard {
 public:
  Dashboard(bool demo_mode, platform::Os os, MonitorSupervisor& supervisor,
            platform::CommandRunner& commands, Templates& templates)
      : demo_mode_(demo_mode),
        os_(os),
        supervisor_(supervisor),
        commands_(commands),
        templates_(templates) {}
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  // DEMO_MODE: TARVIX_DEMO_MODE was exactly "1" when the process started.
  bool demo_mode() const { return demo_mode_; }
  platform::Os os() const { return os_; }
  // monitor_running / start_monitor / stop_monitor, and the session store hold: every handler
  // that uses the Telegram session store takes supervisor().hold_session_store() first.
  MonitorSupervisor& supervisor() { return supervisor_; }
  platform::CommandRunner& commands() { return commands_; }
  Templates& templates() { return templates_; }

  // Work the start sequence runs first, before the monitor is started, and never in demo mode
  // (the update worker registers itself here from its area). Added during route registration.
  void on_start(std::function<void()> task) { start_tasks_.push_back(std::move(task)); }
  void run_start_tasks() {
    for (auto& task : start_tasks_) task();
  }

  // Ends the process at once with status 0, without clean-up (the quit route's last step).
  // Tests replace it.
  std::function<void()> exit_process;

 private:
  bool demo_mode_;
  platform::Os os_;
  MonitorSupervisor& supervisor_;
  platform::CommandRunner& commands_;
  Templates& templates_;
  std::vector<std::function<void()>> start_tasks_;
};

}  // namespace tarvix::dashboard
