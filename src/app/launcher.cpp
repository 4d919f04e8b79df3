#include "app/launcher.h"

#include <algorithm>
#include <iostream>

#include "runtime/app_paths.h"
#include "runtime/dashboard_address.h"
#include "app/readiness_probe.h"
#include "app/startup_error_report.h"
#include "app/system_startup.h"
#include "platform/command_runner.h"
#include "platform/environment.h"
#include "platform/open_url.h"
#include "store/schema.h"
#include "store/settings.h"
#include "tarvix/build_settings.h"

namespace tarvix::app {
namespace {

// Removes every occurrence of the switch; true when there was one.
bool take_switch(Args& args, const std::string& name) {
  auto end = std::remove(args.begin() + (args.empty() ? 0 : 1), args.end(), name);
  bool found = end != args.end();
  args.erase(end, args.end());
  return found;
}

bool has_switch(const Args& args, const std::string& name) {
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), name) != args.end();
}

// Returns true when the launcher should end here (macOS re-registration done).
bool handle_after_install(const LauncherContext& context) {
  if (context.os == platform::Os::macos && context.startup->startup_enabled()) {
    try {
      store::set_setting(store::keys::OPEN_DASHBOARD_ONCE, "1");
      context.startup->set_startup(true);
      return true;
    } catch (const std::exception&) {
      // The login item could not be reloaded: fall through to a normal start.
    }
  }
  if (store::get_setting(store::keys::STARTUP_CONFIGURED) == "1") {
    platform::set_env("TARVIX_SKIP_STARTUP", "1");
  }
  return false;
}

bool first_start_registration_applies(const LauncherContext& context) {
  return context.installed &&
         context.executable.string().find("/Volumes/") == std::string::npos &&
         platform::get_env_or("TARVIX_SKIP_STARTUP", "") != "1";
}

// Registers start at login on the first start (or when the entry points elsewhere). True when the
// registration succeeded and the launcher should end.
bool register_first_start(const LauncherContext& context) {
  if (store::get_setting(store::keys::STARTUP_CONFIGURED) == "1" &&
      context.startup->startup_configuration_valid()) {
    return false;
  }
  store::set_setting(store::keys::OPEN_DASHBOARD_ONCE, "1");
  store::set_setting(store::keys::STARTUP_CONFIGURED, "1");
  try {
    store::set_setting(store::keys::MONITOR_ENABLED, "1");
    context.startup->set_startup(true);
  } catch (const std::exception&) {
    store::set_setting(store::keys::STARTUP_CONFIGURED, "");
    store::set_setting(store::keys::OPEN_DASHBOARD_ONCE, "");
    return false;
  }
  // Registering on Windows only writes the Run value and starts nothing, so the tray starts now
  // rather than leaving the user with no visible application until the next sign-in.
  return context.os != platform::Os::windows;
}

int no_switch_path(const Args& args, const LauncherContext& context) {
  if (context.dashboard_ready()) {
    context.open_in_browser(runtime::dashboard_url());
    return 0;
  }
  if (first_start_registration_applies(context) && register_first_start(context)) return 0;
  platform::set_env("TARVIX_OPEN_ON_START", "1");
  return context.run_tray(args);
}

}  // namespace

int dispatch(Args args, const LauncherContext& context) {
  if (take_switch(args, "--after-install") && handle_after_install(context)) return 0;
  if (has_switch(args, "--dashboard")) {
    take_switch(args, "--dashboard");
    return context.run_dashboard(args);
  }
  if (has_switch(args, "--monitor")) {
    take_switch(args, "--monitor");
    return context.run_monitor(args);
  }
  if (has_switch(args, "--tray")) {
    take_switch(args, "--tray");
    if (take_switch(args, "--open-dashboard")) platform::set_env("TARVIX_OPEN_ON_START", "1");
    return context.run_tray(args);
  }
  return no_switch_path(args, context);
}

int main(int argc, char** argv) {
  platform::SystemCommandRunner runner;
  try {
    runtime::ensure_data_dir();
    store::init_db();
    auto startup = make_system_startup();
    LauncherContext context;
    context.installed = build::INSTALLED_BUILD;
    context.executable = runtime::executable_path();
    context.startup = startup.get();
    context.dashboard_ready = [] { return dashboard_is_ready(runtime::dashboard_port()); };
    context.open_in_browser = [&runner](const std::string& url) {
      platform::open_url(runner, url);
    };
    context.run_dashboard = run_dashboard_role;
    context.run_monitor = run_monitor_role;
    context.run_tray = run_tray_role;
    return dispatch(Args(argv, argv + argc), context);
  } catch (...) {
    return report_startup_error(std::current_exception(), platform::build_os(), runner);
  }
}

}  // namespace tarvix::app
