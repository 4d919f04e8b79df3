/*
 * Resolves the per-user data folder, the resource folder and the executable path, choosing between
 * installed and development builds. data_dir and resource_dir are computed once per process in
 * function-local statics. data_dir also creates the folder and makes it owner-only on its first
 * call. app_command builds a role's argument vector from executable_path.
 */
#include "runtime/app_paths.h"

#include "common/path_text.h"
#include "platform/environment.h"
#include "platform/private_file.h"
#include "platform/process.h"
#include "tarvix/build_settings.h"

namespace tarvix::runtime {
namespace {

std::filesystem::path installed_resource_dir() {
  // The packaged resources sit beside the executable (Contents/Resources in a macOS bundle).
  auto exe_dir = platform::current_executable().parent_path();
  // A parent folder named MacOS means the executable is inside a bundle, so the resources are in
  // the sibling Resources folder.
  if (exe_dir.filename() == "MacOS") return exe_dir.parent_path() / "Resources";
  return exe_dir / "resources";
}

}  // namespace

std::filesystem::path resolve_data_dir(const DataDirInputs& in) {
  if (in.tarvix_data_dir) return common::path_from_utf8(*in.tarvix_data_dir);
  if (!in.installed) return common::path_from_utf8(build::DEV_DATA_DIR);
  std::filesystem::path home = common::path_from_utf8(in.home.value_or(""));
  if (in.os == platform::Os::windows) {
    // On Windows LOCALAPPDATA takes precedence, and the home value is used only when it is unset.
    return (in.local_app_data ? common::path_from_utf8(*in.local_app_data) : home) / APP_NAME;
  }
  return home / "Library" / "Application Support" / APP_NAME;
}

const std::filesystem::path& data_dir() {
  static const std::filesystem::path dir = [] {
    DataDirInputs inputs;
    inputs.installed = build::INSTALLED_BUILD;
    inputs.tarvix_data_dir = platform::get_env("TARVIX_DATA_DIR");
    inputs.local_app_data = platform::get_env("LOCALAPPDATA");
    // inputs.os keeps its default, the build's system, so the home variable is USERPROFILE on
    // Windows and HOME elsewhere.
    inputs.home = platform::get_env(inputs.os == platform::Os::windows ? "USERPROFILE" : "HOME");
    return resolve_data_dir(inputs);
  }();
  // The comma expression runs ensure_data_dir_at once per process, after dir is resolved;
  // initialising a local static is thread-safe in C++.
  static const bool created = (ensure_data_dir_at(dir), true);
  (void)created;
  return dir;
}

void ensure_data_dir() { ensure_data_dir_at(data_dir()); }

void ensure_data_dir_at(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Also when the folder and its logs already exist: an older version or a copied folder may
  // have left them readable by everyone, and they hold tokens, hashes and message texts.
  platform::make_private(dir);
  for (const char* log : DATA_LOG_FILES) platform::make_private(dir / log);
}

const std::filesystem::path& resource_dir() {
  static const std::filesystem::path dir =
      build::INSTALLED_BUILD ? installed_resource_dir()
                             : common::path_from_utf8(build::SOURCE_RESOURCE_DIR);
  return dir;
}

std::filesystem::path ca_bundle_path() { return resource_dir() / "ca-bundle.pem"; }

std::filesystem::path executable_path() {
  if (build::INSTALLED_BUILD) return platform::current_executable();
  return common::path_from_utf8(build::DEV_EXECUTABLE);
}

std::vector<std::string> app_command(const std::string& role) {
  // The role "tray" gives {executable path, "--tray"}.
  return {common::path_to_utf8(executable_path()), "--" + role};
}

}  // namespace tarvix::runtime
