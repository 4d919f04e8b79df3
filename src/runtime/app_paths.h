// The per-user data folder, the resource folder and the command that starts a role.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"

namespace tarvix::runtime {

inline constexpr const char* APP_NAME = "Tarvix";

// Where the data folder is, by precedence: TARVIX_DATA_DIR; the installed build's folder for the
// system (LOCALAPPDATA\Tarvix on Windows, ~/Library/Application Support/Tarvix elsewhere); the
// working tree's var/ in the development build.
struct DataDirInputs {
  platform::Os os = platform::build_os();
  bool installed = false;
  std::optional<std::string> tarvix_data_dir;
  std::optional<std::string> local_app_data;
  std::optional<std::string> home;
};
std::filesystem::path resolve_data_dir(const DataDirInputs& inputs);

// DATA_DIR of this process, resolved once; the folder (with missing parents) is created
// owner-only the first time it is asked for, which the launcher does before anything else.
const std::filesystem::path& data_dir();

// The log files that processes write into the data folder.
inline constexpr const char* DATA_LOG_FILES[] = {
    "tarvix.log", "tarvix_error.log", "tarvix_bot_error.log", "tarvix_startup_error.log"};

// Creates the data folder if it is missing, and makes it owner-only (0700) and its existing log
// files owner-only (0600) whether or not it existed. Used again by the start-up error report.
void ensure_data_dir();
void ensure_data_dir_at(const std::filesystem::path& dir);

// RESOURCE_DIR: templates/, static/, release.json and the CA bundle file.
const std::filesystem::path& resource_dir();

// The CA bundle file of the resource folder.
std::filesystem::path ca_bundle_path();

// The argument vector that starts this executable in a role ("tray", "dashboard", "monitor").
std::vector<std::string> app_command(const std::string& role);

// The full path of the executable that app_command starts.
std::filesystem::path executable_path();

}  // namespace tarvix::runtime
