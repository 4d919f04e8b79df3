// Wires each role switch to the module that runs it.
#include "app/roles.h"

#include "dashboard/run_dashboard.h"
#include "desktop/tarvix_tray.h"
#include "monitor/monitor.h"

namespace tarvix::app {

int run_dashboard_role(const Args&) { return dashboard::run_dashboard(); }

int run_monitor_role(const Args& args) { return monitor::main(args); }

int run_tray_role(const Args&) { return desktop::tray_main(); }

}  // namespace tarvix::app
