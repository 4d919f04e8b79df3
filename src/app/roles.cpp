// Wires each role switch to the module that runs it.
#include "app/roles.h"

#include <iostream>

#include "dashboard/run_dashboard.h"
#include "desktop/tarvix_tray.h"

namespace tarvix::app {
namespace {

int role_missing(const char* name) {
  std::cerr << "A função \"" << name << "\" ainda não está disponível nesta versão do Tarvix."
            << std::endl;
  return 1;
}

}  // namespace

int run_dashboard_role(const Args&) { return dashboard::run_dashboard(); }

int run_monitor_role(const Args&) { return role_missing("monitor"); }

int run_tray_role(const Args&) { return desktop::tray_main(); }

}  // namespace tarvix::app
