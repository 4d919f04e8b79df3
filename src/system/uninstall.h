// Complete removal: the start-at-login entry, the data folder and the installed application are
// deleted by a detached system shell that waits two seconds first, so that the dashboard can still
// answer. The program never learns the outcome; every failure inside the removal is ignored.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/command_runner.h"
#include "platform/os.h"

namespace tarvix::system {

inline constexpr const char* UNINSTALL_CONFIRMATION_WORD = "REMOVER";
inline constexpr const char* UNINSTALL_CONFIRMATION_NOTICE =
    "Digite REMOVER para confirmar a desinstalação completa.";
inline constexpr const char* UNINSTALL_UNSUPPORTED_NOTICE =
    "Desinstalação automática disponível no macOS e Windows.";
inline constexpr const char* UNINSTALL_NO_USER_FOLDER_NOTICE =
    "Não foi possível localizar a pasta do usuário. Nada foi removido.";
inline constexpr const char* MACOS_APPLICATION_BUNDLE = "/Applications/Tarvix.app";

struct UninstallSystem {
  platform::Os os = platform::build_os();
  std::filesystem::path home;
  std::filesystem::path data_dir;
  std::optional<std::string> local_app_data;  // Windows: LOCALAPPDATA
  std::string app_id;
  std::filesystem::path application_bundle = MACOS_APPLICATION_BUNDLE;
  std::shared_ptr<platform::CommandRunner> runner;
};

// This process's system: the build's OS, HOME (USERPROFILE on Windows), LOCALAPPDATA, the data
// folder, APP_ID and the real command runner.
UninstallSystem default_uninstall_system();

// A path as one word of the POSIX shell: unchanged when made only of letters, digits and
// _@%+=:,./- ; otherwise in single quotes, each inner single quote written as '"'"'.
std::string shell_quote(std::string_view text);

// The /bin/sh script that removes the LaunchAgent, the data folder and the application bundle.
std::string macos_removal_script(const std::filesystem::path& launch_agent,
                                 const std::filesystem::path& data_dir,
                                 const std::filesystem::path& application_bundle);

// The Windows install folder: "Tarvix" inside LOCALAPPDATA, or inside the home folder when that
// variable is not set.
std::string windows_install_dir(const std::optional<std::string>& local_app_data,
                                const std::filesystem::path& home);

// The PowerShell command that removes the Run value and the install folder, whose path is a
// single-quoted literal with every single quote doubled (', and U+2018 to U+201B, which
// PowerShell reads as single quotes too).
std::string windows_removal_command(const std::string& install_dir);

// The trimmed word, in capitals, is REMOVER.
bool uninstall_confirmed(const std::optional<std::string>& confirmation);

enum class UninstallOutcome { not_confirmed, no_user_folder, unsupported_system, started };

// The removal as the route runs it: checks the confirmation, stops the monitor and starts the
// detached removal on macOS and Windows. On those two systems it first refuses, touching nothing,
// when a target would not be a full path (HOME or LOCALAPPDATA empty or relative); on any other
// system it only stops the monitor.
UninstallOutcome uninstall_completely(const std::optional<std::string>& confirmation,
                                      const UninstallSystem& system,
                                      const std::function<void()>& stop_monitor);

// The page shown once the removal has been handed over.
std::string removal_page();

}  // namespace tarvix::system
