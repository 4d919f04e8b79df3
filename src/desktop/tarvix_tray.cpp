#include "desktop/tarvix_tray.h"

#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/app_paths.h"
#include "runtime/dashboard_address.h"
#include "runtime/release_config.h"
#include "common/stop_event.h"
#include "desktop/tarvix_tray_balloon.h"
#include "desktop/tray_health.h"
#include "platform/background_thread.h"
#include "platform/environment.h"
#include "platform/open_url.h"
#include "platform/process.h"
#include "store/settings.h"
#include "store/system_events.h"
#include "tarvix/build_settings.h"

namespace tarvix::desktop {

// Everything the background threads touch, owned jointly by them and the tray so that a thread
// still running when the tray returns never reaches freed memory.
struct TarvixTray::State {
  State(TrayConfig config_in, std::shared_ptr<platform::CommandRunner> runner_in)
      : config(std::move(config_in)),
        dashboard(config.dashboard_url),
        runner(std::move(runner_in)),
        stop(std::make_shared<common::StopEvent>()) {}

  const TrayConfig config;
  const DashboardClient dashboard;
  const std::shared_ptr<platform::CommandRunner> runner;
  const std::shared_ptr<common::StopEvent> stop;
  std::shared_ptr<platform::TrayIcon> icon;
  std::shared_ptr<void> macos_delegates;  // kept alive for the life of the tray

  mutable std::mutex child_mutex;
  std::optional<platform::ChildProcess> child;  // the dashboard child started last
  // Earlier children that still ran when a newer one was started (a hung dashboard); each is
  // reaped once it ends, so no child of the tray is ever left a zombie.
  std::vector<platform::ChildProcess> earlier_children;

  void open(const std::string& url) const { platform::open_url(*runner, url); }
  void open_dashboard() const { open(config.dashboard_url); }

  // Starts a dashboard process; it becomes the dashboard child. The previous one, when it still
  // runs, is kept for reaping. False when it could not be started.
  bool start_dashboard() {
    platform::SpawnOptions options;
    options.working_dir = config.working_dir;
    try {
      auto started = platform::spawn(config.dashboard_command, options);
      std::lock_guard lock(child_mutex);
      if (child && child->running()) earlier_children.push_back(std::move(*child));
      child = std::move(started);
      return true;
    } catch (const std::exception& error) {
      std::cerr << "Não foi possível iniciar o dashboard: " << error.what() << std::endl;
      return false;
    }
  }

  // Whether the current dashboard child has exited (false when there is none).
  bool child_exited() {
    std::lock_guard lock(child_mutex);
    return child && !child->running();
  }

  // Collects the exit of every child that has ended.
  void reap_children() {
    std::lock_guard lock(child_mutex);
    if (child) child->running();
    std::erase_if(earlier_children,
                  [](platform::ChildProcess& earlier) { return !earlier.running(); });
  }

  // Polls /status until the dashboard child just started answers; false when it exits first,
  // the polls run out or the tray is quitting.
  bool wait_until_ready() {
    for (int poll = 0; poll < config.timings.ready_polls; ++poll) {
      if (dashboard.request("status")) return true;
      if (child_exited()) return false;
      if (stop->wait_for(config.timings.ready_poll)) return false;
    }
    return false;
  }

  std::optional<platform::ChildProcess> take_child() {
    std::lock_guard lock(child_mutex);
    auto taken = std::move(child);
    child.reset();
    return taken;
  }
};

// ---- Menu and health ---------------------------------------------------------------------------

std::vector<platform::MenuEntry> build_menu(const MenuActions& actions,
                                            const std::string& version) {
  std::vector<platform::MenuEntry> entries;
  auto add = [&entries](std::string label, std::function<void()> action) -> platform::MenuEntry& {
    if (!entries.empty()) entries.push_back(platform::MenuEntry::make_separator());
    platform::MenuEntry entry;
    entry.label = std::move(label);
    entry.action = std::move(action);
    entries.push_back(std::move(entry));
    return entries.back();
  };
  add("Abrir Tarvix", actions.open_dashboard).is_default = true;
  add("Iniciar monitor", actions.start_monitor);
  add("Pausar monitor", actions.pause_monitor);
  add("Suporte", actions.open_support);
  add("Instalar Atualizações", actions.open_updates);
  add("Versão " + version, nullptr).enabled = false;
  add("Sair", actions.quit);
  return entries;
}

HealthIndicator::HealthIndicator(std::shared_ptr<platform::TrayIcon> icon,
                                 platform::RgbaImage healthy, platform::RgbaImage unhealthy)
    : icon_(std::move(icon)), healthy_(std::move(healthy)), unhealthy_(std::move(unhealthy)) {}

void HealthIndicator::show(bool healthy) {
  if (shown_ == healthy) return;
  icon_->set_image(healthy ? healthy_ : unhealthy_);
  icon_->set_title(healthy ? HEALTHY_TITLE : UNHEALTHY_TITLE);
  shown_ = healthy;
}

namespace {

bool dashboard_healthy(const DashboardClient& dashboard) {
  try {
    auto body = dashboard.fetch("status");
    return body && tray_is_healthy(nlohmann::json::parse(*body));
  } catch (const std::exception&) {
    return false;
  }
}

void log_dashboard_reopened() {
  try {
    store::log_system_event("sistema", DASHBOARD_REOPENED_EVENT);
  } catch (const std::exception& error) {
    std::cerr << "Evento do sistema não registrado: " << error.what() << std::endl;
  }
}

}  // namespace

// ---- The tray ----------------------------------------------------------------------------------

TarvixTray::TarvixTray(TrayConfig config, std::shared_ptr<platform::CommandRunner> runner,
                       std::shared_ptr<platform::TrayFacility> facility, MacosServices macos)
    : state_(std::make_shared<State>(std::move(config), std::move(runner))),
      facility_(std::move(facility)),
      macos_(std::move(macos)) {}

TarvixTray::~TarvixTray() = default;

std::optional<int> TarvixTray::dashboard_child_pid() const {
  std::lock_guard lock(state_->child_mutex);
  if (!state_->child) return std::nullopt;
  return state_->child->pid();
}

bool TarvixTray::ensure_dashboard() {
  State& state = *state_;
  const TrayTimings& timings = state.config.timings;
  if (state.dashboard.request("status")) return true;
  for (int attempt = 1; attempt <= timings.start_attempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(timings.between_attempts);
    if (state.start_dashboard() && state.wait_until_ready()) return true;
  }
  return false;
}

void TarvixTray::open_once(bool ready) {
  if (!ready) return;  // the setting keeps its value for the next start
  const bool asked =
      state_->config.open_on_start || store::get_setting(store::keys::OPEN_DASHBOARD_ONCE) == "1";
  if (!asked) return;
  store::set_setting(store::keys::OPEN_DASHBOARD_ONCE, "");
  state_->open_dashboard();
  opened_on_start_ = true;
}

// Without a tray the process lives as long as the dashboard child it started. The dashboard is
// opened here unless the start-up has just opened it.
void TarvixTray::run_without_tray(bool ready) {
  if (ready && !opened_on_start_) state_->open_dashboard();
  if (auto child = state_->take_child()) child->wait();
}

void TarvixTray::set_up_platform(const std::shared_ptr<platform::TrayIcon>& icon) {
  std::weak_ptr<State> weak = state_;
  auto open_dashboard = [weak] {
    if (auto state = weak.lock()) state->open_dashboard();
  };
  switch (state_->config.os) {
    case platform::Os::macos: {
      auto delegates = std::make_shared<std::vector<std::shared_ptr<void>>>();
      if (state_->config.installed) {
        try {
          if (!macos_.notification_center || !macos_.main_loop) {
            throw std::runtime_error("no user-notification center in this build");
          }
          delegates->push_back(start_macos_notifications(
              macos_.notification_center(), macos_.main_loop, open_dashboard, state_->stop));
        } catch (const std::exception&) {
          record_native_status(STATUS_UNAVAILABLE);
        }
      }
      if (macos_.install_application_delegate) {
        if (auto delegate = macos_.install_application_delegate(open_dashboard)) {
          delegates->push_back(std::move(delegate));
        }
      }
      state_->macos_delegates = delegates;
      break;
    }
    case platform::Os::windows:
      icon->on_balloon_click(open_dashboard);
      start_windows_notifications(std::make_shared<WindowsBalloonIcon>(icon), state_->stop);
      break;
    case platform::Os::other:
      break;
  }
}

void TarvixTray::run() {
  const bool ready = ensure_dashboard();
  open_once(ready);
  if (!facility_) return run_without_tray(ready);

  const auto& resources = state_->config.resource_dir;
  platform::RgbaImage inactive = facility_->load_image(resources / INACTIVE_IMAGE);
  std::shared_ptr<platform::TrayIcon> icon =
      facility_->create_icon(ICON_ID, inactive, INITIAL_TITLE);
  if (!icon) return run_without_tray(ready);  // the system's tray could not start the icon
  state_->icon = icon;
  set_up_platform(icon);
  auto indicator = std::make_shared<HealthIndicator>(
      icon, facility_->load_image(resources / ACTIVE_IMAGE), inactive);

  std::shared_ptr<State> state = state_;
  // The reopening is logged only once the new dashboard answers: a start that fails (the port
  // still held by a hung dashboard, or by another program) reopened nothing.
  platform::start_background_thread("dashboard-supervisor", [state] {
    while (!state->stop->wait_for(state->config.timings.supervisor_period)) {
      state->reap_children();
      if (state->dashboard.request("status")) continue;
      if (state->stop->is_set()) break;  // quitting: the dashboard is meant to be gone
      if (state->start_dashboard() && state->wait_until_ready()) log_dashboard_reopened();
    }
  });

  std::weak_ptr<State> weak = state_;
  auto with_state = [weak](void (*action)(State&)) {
    return [weak, action] {
      if (auto alive = weak.lock()) action(*alive);
    };
  };
  MenuActions actions;
  actions.open_dashboard = with_state([](State& s) { s.open_dashboard(); });
  actions.start_monitor =
      with_state([](State& s) { s.dashboard.request("monitor/start", "POST"); });
  actions.pause_monitor = with_state([](State& s) { s.dashboard.request("monitor/stop", "POST"); });
  actions.open_support = with_state([](State& s) { s.open(s.config.support_url); });
  actions.open_updates =
      with_state([](State& s) { s.open(s.config.dashboard_url + "?view=notificacoes#updates"); });
  actions.quit = [this] { quit(); };
  icon->set_menu(build_menu(actions, state_->config.version));

  platform::start_background_thread("tray-health", [state, indicator] {
    while (!state->stop->is_set()) {
      indicator->show(dashboard_healthy(state->dashboard));
      if (state->stop->wait_for(state->config.timings.health_period)) break;
    }
  });

  icon->run();
}

void TarvixTray::quit() {
  State& state = *state_;
  state.stop->set();
  state.dashboard.request("sistema/sair", "POST");
  if (state.icon) state.icon->stop();
  if (auto child = state.take_child()) {
    if (!child->wait(state.config.timings.quit_wait)) child->terminate();
  }
}

// ---- Entry point -------------------------------------------------------------------------------

TrayConfig TrayConfig::from_process() {
  TrayConfig config;
  config.installed = build::INSTALLED_BUILD;
  config.dashboard_url = runtime::dashboard_url();
  config.support_url = build::SUPPORT_CHAT_LINK;
  config.version = runtime::APP_VERSION();
  config.dashboard_command = runtime::app_command("dashboard");
  config.working_dir = runtime::data_dir();
  config.resource_dir = runtime::resource_dir();
  config.open_on_start = platform::get_env_or("TARVIX_OPEN_ON_START", "") == "1";
  return config;
}

int tray_main() {
  std::shared_ptr<platform::TrayFacility> facility = platform::open_tray_facility();
  TarvixTray tray(TrayConfig::from_process(), std::make_shared<platform::SystemCommandRunner>(),
                  std::move(facility), macos_services());
  tray.run();
  return 0;
}

}  // namespace tarvix::desktop
