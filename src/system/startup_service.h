// Start at login: a per-user LaunchAgent on macOS, the per-user Run value on Windows, both
// starting `app_command("tray")`. Nothing else is supported: other systems refuse to register
// and report the start as off.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "platform/os.h"
#include "platform/run_key_store.h"

namespace tarvix::system {

inline constexpr const char* RUN_VALUE_NAME = "Tarvix";

inline constexpr const char* STARTUP_DESKTOP_REFUSED =
    "Nesta versão de desenvolvimento, o macOS bloqueia a inicialização de programas dentro do "
    "Desktop. A opção ficará disponível no instalador, dentro da pasta Aplicativos.";
inline constexpr const char* STARTUP_BOOTSTRAP_FAILED =
    "O macOS não conseguiu ativar a inicialização automática.";
inline constexpr const char* STARTUP_UNSUPPORTED =
    "A inicialização automática está disponível no Windows e no macOS.";

// A refusal of set_startup; the message is finished text for the user.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything start at login reads from the machine, so that each system's rules run anywhere.
struct StartupSystem {
  platform::Os os = platform::build_os();
  std::filesystem::path home;
  std::filesystem::path data_dir;
  std::vector<std::string> tray_command;  // app_command("tray")
  std::string app_id;                     // the LaunchAgent's label and file name
  std::shared_ptr<platform::CommandRunner> runner;
  std::shared_ptr<platform::RunKeyStore> run_keys;
};

// This process's system: the build's OS, HOME, the data folder, the running executable, the
// real command runner and registry.
StartupSystem default_startup_system();

// `Library/LaunchAgents/<app id>.plist` in the home folder.
std::filesystem::path launch_agent_path(const std::filesystem::path& home, const std::string& app_id);

// The LaunchAgent property list (XML, keys in alphabetical order).
std::string launch_agent_xml(const StartupSystem& system);

// The Run value's data: each part of the command in double quotes, joined by one space.
std::string run_value_data(const std::vector<std::string>& command);

class StartupService {
 public:
  explicit StartupService(StartupSystem system) : system_(std::move(system)) {}

  // Registers (true) or removes (false) the start at login. Throws StartupError with a message
  // for the user, or std::system_error for a registry failure.
  void set_startup(bool enabled);
  // Whether start at login is on as the page shows it. Never throws.
  bool startup_enabled();
  // Whether the registered entry starts exactly this copy of the application. Never throws.
  bool startup_configuration_valid();

 private:
  std::filesystem::path agent_path() const;
  std::string gui_domain();
  void enable_launch_agent();
  void disable_launch_agent();
  bool launch_agent_valid();
  bool run_value_valid();

  StartupSystem system_;
};

// The three operations on this process's system (the launcher and the dashboard use these).
void set_startup(bool enabled);
bool startup_enabled();
bool startup_configuration_valid();

}  // namespace tarvix::system
