// The three roles of the executable. Each takes the argument list left after the launcher removed
// its switches (the program name first) and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace tarvix::app {

using Args = std::vector<std::string>;

int run_dashboard_role(const Args& args);
int run_monitor_role(const Args& args);
int run_tray_role(const Args& args);

}  // namespace tarvix::app
