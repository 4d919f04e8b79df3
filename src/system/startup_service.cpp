/*
 * Registers, removes and checks start at login. On macOS a LaunchAgent file is written to the home
 * folder and loaded with launchctl in the user's GUI domain; on Windows a Run value holding the
 * quoted tray command goes through the run-key store. All machine access passes through
 * StartupSystem, so the free functions build one for this process while StartupService can run on
 * substitute runners and stores. On Windows the two checks differ: startup_enabled accepts any Run
 * value, and startup_configuration_valid accepts only one that matches this copy's command with an
 * existing executable.
 */
#include "system/startup_service.h"

#include <fstream>

#include "runtime/app_paths.h"
#include "platform/environment.h"
#include "system/property_list.h"
#include "tarvix/build_settings.h"

namespace tarvix::system {
namespace {

namespace fs = std::filesystem;

// Strips the newline that `id -u` prints; text made only of blanks becomes empty.
std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Whether `path` is `folder` or lies inside it, comparing the written paths (links unresolved).
bool within(const fs::path& path, const fs::path& folder) {
  // Whole elements are compared, not prefixes. For example, /Users/a/Desktop/tarvix against
  // /Users/a/Desktop matches /, Users, a and Desktop and gives true, while /Users/a/Desktop2 fails
  // at its last element.
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // trailing separator of a folder path
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Checked after close, so a failure while flushing on close is reported too; errno carries the
  // cause.
  if (!out) throw std::system_error(errno, std::generic_category(), "write " + file.string());
}

}  // namespace

StartupSystem default_startup_system() {
  StartupSystem system;
  // HOME, or USERPROFILE on Windows; empty when unset.
  system.home = platform::get_env_or(system.os == platform::Os::windows ? "USERPROFILE" : "HOME", "");
  system.data_dir = runtime::data_dir();
  system.tray_command = runtime::app_command("tray");
  system.app_id = build::APP_ID;
  system.runner = std::make_shared<platform::SystemCommandRunner>();
  system.run_keys = platform::system_run_key_store();
  return system;
}

fs::path launch_agent_path(const fs::path& home, const std::string& app_id) {
  return home / "Library" / "LaunchAgents" / (app_id + ".plist");
}

std::string launch_agent_xml(const StartupSystem& system) {
  // launchd restarts the tray only after an unsuccessful exit, and ThrottleInterval spaces those
  // restarts at least 10 seconds apart.
  PlistDictEntries keep_alive{{"SuccessfulExit", PlistValue{false}}};
  PlistDictEntries root{
      {"KeepAlive", PlistValue{keep_alive}},
      {"Label", PlistValue{system.app_id}},
      {"LimitLoadToSessionType", PlistValue{std::string("Aqua")}},
      {"ProgramArguments", PlistValue{system.tray_command}},
      {"RunAtLoad", PlistValue{true}},
      {"StandardErrorPath", PlistValue{(system.data_dir / "tarvix_error.log").string()}},
      {"StandardOutPath", PlistValue{(system.data_dir / "tarvix.log").string()}},
      {"ThrottleInterval", PlistValue{10ULL}},
      {"WorkingDirectory", PlistValue{system.data_dir.string()}},
  };
  return plist_xml(root);
}

std::string run_value_data(const std::vector<std::string>& command) {
  std::string data;
  for (const auto& part : command) {
    if (!data.empty()) data += ' ';
    // For example, {"C:\T\tarvix.exe", "tray"} gives "C:\T\tarvix.exe" "tray", with each part
    // wrapped in double quotes.
    data += '"' + part + '"';
  }
  return data;
}

fs::path StartupService::agent_path() const {
  return launch_agent_path(system_.home, system_.app_id);
}

std::string StartupService::gui_domain() {
  // The numeric user id forms launchd's GUI domain, for example gui/501.
  return "gui/" + trim(system_.runner->run({"id", "-u"}).output);
}

void StartupService::enable_launch_agent() {
  // Refused before anything is written, so a refusal leaves no file behind.
  if (within(system_.data_dir, system_.home / "Desktop")) throw StartupError(STARTUP_DESKTOP_REFUSED);
  fs::path agent = agent_path();
  fs::create_directories(agent.parent_path());
  write_file(agent, launch_agent_xml(system_));
  std::string domain = gui_domain();
  // Unloads an agent of the same label that is already loaded; failing is normal when none is.
  system_.runner->run({"launchctl", "bootout", domain, agent.string()});
  // On failure the file written above is removed, so no unloaded agent remains on disk and
  // launch_agent_valid then reports false.
  if (system_.runner->run({"launchctl", "bootstrap", domain, agent.string()}).exit_code != 0) {
    std::error_code ignored;
    fs::remove(agent, ignored);
    throw StartupError(STARTUP_BOOTSTRAP_FAILED);
  }
}

void StartupService::disable_launch_agent() {
  fs::path agent = agent_path();
  // The bootout result is ignored and the file is removed regardless, so disabling when no agent
  // exists still succeeds.
  system_.runner->run({"launchctl", "bootout", gui_domain(), agent.string()});
  std::error_code ignored;
  fs::remove(agent, ignored);
}

void StartupService::set_startup(bool enabled) {
  switch (system_.os) {
    case platform::Os::macos:
      enabled ? enable_launch_agent() : disable_launch_agent();
      return;
    case platform::Os::windows:
      if (enabled) system_.run_keys->write(RUN_VALUE_NAME, run_value_data(system_.tray_command));
      else system_.run_keys->remove(RUN_VALUE_NAME);
      return;
    case platform::Os::other:
      break;
  }
  // Os::other breaks out of the switch to reach this refusal.
  throw StartupError(STARTUP_UNSUPPORTED);
}

bool StartupService::launch_agent_valid() {
  std::error_code ec;
  fs::path agent = agent_path();
  if (!fs::is_regular_file(agent, ec)) return false;
  ParsedPlist plist = ParsedPlist::read_file(agent);
  if (!plist.root_is_dict()) return false;
  auto configured = plist.strings_at("ProgramArguments");
  // Valid only when ProgramArguments equals the tray command element by element and its first
  // element, the executable, exists; an agent written by a copy in another folder fails here.
  return configured && !configured->empty() && *configured == system_.tray_command &&
         fs::exists(configured->front(), ec);
}

bool StartupService::run_value_valid() {
  // An empty command can never match, and it has no front() element to test.
  if (system_.tray_command.empty()) return false;
  std::optional<std::string> data;
  try {
    // A registry read that throws means the value cannot be confirmed, so it counts as invalid.
    data = system_.run_keys->read(RUN_VALUE_NAME);
  } catch (const std::exception&) {
    return false;
  }
  std::error_code ec;
  return data && *data == run_value_data(system_.tray_command) &&
         fs::exists(system_.tray_command.front(), ec);
}

bool StartupService::startup_configuration_valid() {
  try {
    switch (system_.os) {
      // Any exception from the runner, the filesystem or the store becomes false below.
      case platform::Os::macos: return launch_agent_valid();
      case platform::Os::windows: return run_value_valid();
      case platform::Os::other: return false;
    }
  } catch (const std::exception&) {
  }
  return false;
}

bool StartupService::startup_enabled() {
  switch (system_.os) {
    case platform::Os::macos: return startup_configuration_valid();
    case platform::Os::windows:
      try {
        // Any value under the name counts as on, even one that starts another copy; whether it
        // matches this copy is startup_configuration_valid's question.
        return system_.run_keys->read(RUN_VALUE_NAME).has_value();
      } catch (const std::exception&) {
        return false;
      }
    case platform::Os::other: return false;
  }
  return false;
}

// Errors reach the caller here, unlike the two checks below, which turn every exception into
// false, including one thrown by default_startup_system.
void set_startup(bool enabled) { StartupService(default_startup_system()).set_startup(enabled); }

bool startup_enabled() {
  try {
    return StartupService(default_startup_system()).startup_enabled();
  } catch (const std::exception&) {
    return false;
  }
}

bool startup_configuration_valid() {
  try {
    return StartupService(default_startup_system()).startup_configuration_valid();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarvix::system
