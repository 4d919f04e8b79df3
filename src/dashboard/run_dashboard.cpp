/*
 * Starts the dashboard process: it prepares the data directory and database, reads demo mode and
 * the port, builds the templates, command runner, monitor supervisor and dashboard, and registers
 * every route on one server. The port is bound before any background work, so a failed bind
 * returns 1 with no monitor or watchdog started.
 */
#include "dashboard/run_dashboard.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "runtime/app_paths.h"
#include "dashboard/dashboard.h"
#include "dashboard/routes.h"
#include "dashboard/server.h"
#include "dashboard/supervision.h"
#include "platform/broken_pipe.h"
#include "platform/command_runner.h"
#include "platform/environment.h"
#include "store/schema.h"
#include "store/settings.h"
#include "tarvix/build_settings.h"

namespace tarvix::dashboard {
namespace {

// Trims surrounding blanks, then accepts only a whole decimal number from 1 to 65535: " 8080\n"
// gives 8080, while "80a" fails because parsing stops before the end, and "0" fails the range
// check.
int parse_port(const std::string& raw) {
  auto begin = raw.find_first_not_of(" \t\r\n");
  auto end = raw.find_last_not_of(" \t\r\n");
  std::string_view digits = begin == std::string::npos
                                ? std::string_view()
                                : std::string_view(raw).substr(begin, end - begin + 1);
  int port = 0;
  auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // An empty or all-blank value leaves digits empty and throws here.
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() ||
      port < 1 || port > 65535) {
    throw std::invalid_argument("TARVIX_PORT não é um número de porta válido: \"" + raw + "\"");
  }
  return port;
}

// The start sequence after the port is bound, so that a second dashboard that cannot serve
// never starts a monitor or a watchdog.
void start_background_work(Dashboard& dashboard) {
  if (dashboard.demo_mode()) return;
  dashboard.run_start_tasks();
  // The monitor starts only when the setting is exactly "1"; a failure is logged and the watchdog
  // still starts.
  if (store::get_setting(store::keys::MONITOR_ENABLED) == "1") {
    try {
      dashboard.supervisor().start_monitor();
    } catch (const std::exception& error) {
      std::cerr << "🚨 Não foi possível iniciar o monitor: " << error.what() << std::endl;
    }
  }
  dashboard.supervisor().start_watchdog();
}

}  // namespace

int dashboard_port() {
  return parse_port(platform::get_env_or("TARVIX_PORT", build::DEFAULT_PORT));
}

int run_dashboard() {
  // A client that goes away mid-answer must end only that answer, not the process.
  platform::ignore_broken_pipes();
  runtime::ensure_data_dir();
  store::init_db();
  const bool demo_mode = platform::get_env("TARVIX_DEMO_MODE") == "1";
  const int port = dashboard_port();

  Templates templates(runtime::resource_dir() / "templates");
  platform::SystemCommandRunner commands;
  SupervisorConfig config;
  config.data_dir = runtime::data_dir();
  config.monitor_command = runtime::app_command("monitor");
  config.demo_mode = demo_mode;
  MonitorSupervisor supervisor(config, commands);
  Dashboard dashboard(demo_mode, platform::build_os(), supervisor, commands, templates);
  // std::_Exit ends the process at once, without running destructors or atexit handlers.
  dashboard.exit_process = [] { std::_Exit(0); };

  RouteTable routes;
  register_all_routes(routes, dashboard);
  Server server(routes);
  if (!server.bind(port)) {
    std::cerr << "A porta " << port
              << " já está em uso: outro painel do Tarvix pode estar aberto." << std::endl;
    return 1;
  }
  start_background_work(dashboard);
  std::cout << "✅ Painel do Tarvix em http://127.0.0.1:" << port
            << (demo_mode ? " (modo de demonstração)" : "") << std::endl;
  // The exit code is 1 when serving fails, and 0 when the server stops normally.
  return server.listen() ? 0 : 1;
}

}  // namespace tarvix::dashboard
