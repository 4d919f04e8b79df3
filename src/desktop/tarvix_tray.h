// The tray process: keeps the dashboard running (starts it, restarts it when it dies), shows
// through the icon whether monitoring is healthy, passes menu commands to the dashboard over
// loopback HTTP, hosts the native notification consumers and ends the application on "Sair".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/native_notifications.h"
#include "desktop/tarvix_tray_http.h"
#include "platform/command_runner.h"
#include "platform/os.h"
#include "platform/tray.h"

namespace tarvix::desktop {

inline constexpr const char* ICON_ID = "tarvix";
inline constexpr const char* INITIAL_TITLE = "Tarvix";
inline constexpr const char* HEALTHY_TITLE = "Tarvix — Monitorando";
inline constexpr const char* UNHEALTHY_TITLE = "Tarvix — Parado, desconectado ou com erro";
inline constexpr const char* ACTIVE_IMAGE = "static/branding/tray-active.png";
inline constexpr const char* INACTIVE_IMAGE = "static/branding/tray-inactive.png";
inline constexpr const char* DASHBOARD_REOPENED_EVENT =
    "O dashboard fechou e foi reaberto automaticamente.";

struct TrayTimings {
  std::chrono::milliseconds ready_poll{300};
  int ready_polls = 60;
  int start_attempts = 2;
  std::chrono::milliseconds between_attempts{1000};
  std::chrono::milliseconds health_period{5000};
  std::chrono::milliseconds supervisor_period{10000};
  std::chrono::milliseconds quit_wait{3000};
};

struct TrayConfig {
  platform::Os os = platform::build_os();
  bool installed = false;
  std::string dashboard_url;                   // "http://127.0.0.1:<port>/"
  std::string support_url;                     // the support chat link
  std::string version;                         // APP_VERSION
  std::vector<std::string> dashboard_command;  // app_command("dashboard")
  std::filesystem::path working_dir;           // the data folder
  std::filesystem::path resource_dir;
  bool open_on_start = false;  // TARVIX_OPEN_ON_START is "1"
  TrayTimings timings;

  // This process's values: environment, build settings and folders.
  static TrayConfig from_process();
};

// What the tray uses of macOS beyond the tray facility. Empty on other systems.
struct MacosServices {
  // The user-notification center; throws when it cannot be reached.
  std::function<std::shared_ptr<NotificationCenter>()> notification_center;
  std::shared_ptr<MainRunLoop> main_loop;
  // Installs a TarvixApplicationDelegate whose reopen event runs `reopen` and returns what keeps
  // it alive, or nothing when the application object cannot be reached.
  std::function<std::shared_ptr<void>(std::function<void()> reopen)> install_application_delegate;
};
MacosServices macos_services();

// The seven menu actions.
struct MenuActions {
  std::function<void()> open_dashboard;
  std::function<void()> start_monitor;
  std::function<void()> pause_monitor;
  std::function<void()> open_support;
  std::function<void()> open_updates;
  std::function<void()> quit;
};

// Seven entries with a separator between each two: "Abrir Tarvix" (default), "Iniciar monitor",
// "Pausar monitor", "Suporte", "Instalar Atualizações", "Versão <version>" (disabled), "Sair".
std::vector<platform::MenuEntry> build_menu(const MenuActions& actions, const std::string& version);

// Shows health through the icon's image and title, touching the icon only when the state differs
// from the one shown last (always on the first call).
class HealthIndicator {
 public:
  HealthIndicator(std::shared_ptr<platform::TrayIcon> icon, platform::RgbaImage healthy,
                  platform::RgbaImage unhealthy);
  void show(bool healthy);

 private:
  std::shared_ptr<platform::TrayIcon> icon_;
  platform::RgbaImage healthy_;
  platform::RgbaImage unhealthy_;
  std::optional<bool> shown_;
};

class TarvixTray {
 public:
  // `facility` is null when the system has no tray.
  TarvixTray(TrayConfig config, std::shared_ptr<platform::CommandRunner> runner,
             std::shared_ptr<platform::TrayFacility> facility, MacosServices macos = {});
  ~TarvixTray();
  TarvixTray(const TarvixTray&) = delete;
  TarvixTray& operator=(const TarvixTray&) = delete;

  // Start-up, then the icon's event loop on the calling thread. Returns after quit, or, without
  // a tray facility, once the dashboard child it started has exited (at once when it started
  // none). A tray image that cannot be loaded throws.
  void run();

  // "Sair": stop event, /sistema/sair, stop the icon, then the dashboard child gets 3 s before it
  // is terminated.
  void quit();

  // The id of the dashboard child started last, if any.
  std::optional<int> dashboard_child_pid() const;

 private:
  struct State;
  bool ensure_dashboard();
  void open_once(bool ready);
  void run_without_tray(bool ready);
  void set_up_platform(const std::shared_ptr<platform::TrayIcon>& icon);
  std::shared_ptr<State> state_;
  std::shared_ptr<platform::TrayFacility> facility_;
  MacosServices macos_;
  bool opened_on_start_ = false;
};

// The tray role's entry point: returns when the user quits.
int tray_main();

}  // namespace tarvix::desktop
