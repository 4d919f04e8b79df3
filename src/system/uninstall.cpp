#include "system/uninstall.h"

#include <algorithm>
#include <cctype>

#include "runtime/app_paths.h"
#include "common/path_text.h"
#include "platform/environment.h"
#include "platform/run_key_store.h"
#include "system/startup_service.h"
#include "tarvix/build_settings.h"

namespace tarvix::system {
namespace {

bool shell_safe(unsigned char c) {
  return std::isalnum(c) || std::string_view("_@%+=:,./-").find(static_cast<char>(c)) !=
                                std::string_view::npos;
}

std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// The length of the single quote that starts `text`, or 0. PowerShell ends a single-quoted
// literal at ' and also at U+2018 to U+201B (UTF-8 E2 80 98 to E2 80 9B).
std::size_t single_quote_length(std::string_view text) {
  if (text.starts_with('\'')) return 1;
  if (text.size() >= 3 && text.starts_with("\xE2\x80") &&
      static_cast<unsigned char>(text[2]) >= 0x98 && static_cast<unsigned char>(text[2]) <= 0x9B) {
    return 3;
  }
  return 0;
}

// A PowerShell single-quoted literal: every inner single quote, of any of its kinds, doubled.
std::string powershell_quote(std::string_view text) {
  std::string quoted = "'";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t quote = single_quote_length(text.substr(i));
    const std::size_t length = quote > 0 ? quote : 1;
    quoted += text.substr(i, length);
    if (quote > 0) quoted += text.substr(i, length);
    i += length;
  }
  return quoted + "'";
}

// A Windows path that names its drive or share: "C:\...", "C:/..." or "\\server\...".
bool windows_absolute(std::string_view path) {
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || path.starts_with("\\\\");
}

// Whether every target of the removal is a full path. With HOME or LOCALAPPDATA empty (or
// relative) the targets would be taken relative to wherever the removal shell happens to run.
bool targets_are_absolute(const UninstallSystem& system) {
  if (system.os == platform::Os::windows) {
    const std::string base = system.local_app_data ? *system.local_app_data : system.home.string();
    return windows_absolute(base);
  }
  // macOS paths, judged as macOS does whatever system runs this rule.
  const auto rooted = [](const std::filesystem::path& path) {
    return path.generic_string().starts_with('/');
  };
  return rooted(system.home) && rooted(system.data_dir) && rooted(system.application_bundle);
}

}  // namespace

UninstallSystem default_uninstall_system() {
  UninstallSystem system;
  system.home = platform::get_env_or(system.os == platform::Os::windows ? "USERPROFILE" : "HOME", "");
  system.data_dir = runtime::data_dir();
  system.local_app_data = platform::get_env("LOCALAPPDATA");
  system.app_id = build::APP_ID;
  system.runner = std::make_shared<platform::SystemCommandRunner>();
  return system;
}

std::string shell_quote(std::string_view text) {
  if (text.empty()) return "''";
  if (std::all_of(text.begin(), text.end(), [](char c) { return shell_safe(c); })) {
    return std::string(text);
  }
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\"'\"'";
    else quoted += c;
  }
  return quoted + "'";
}

std::string macos_removal_script(const std::filesystem::path& launch_agent,
                                 const std::filesystem::path& data_dir,
                                 const std::filesystem::path& application_bundle) {
  std::string agent = shell_quote(launch_agent.string());
  // Each step runs whatever became of the one before (";"), so a missing piece stops nothing.
  // "--" ends rm's options: a path that begins with "-" is still a path.
  return "sleep 2; launchctl bootout gui/$(id -u) " + agent +
         " >/dev/null 2>&1 || true; rm -f -- " + agent + "; rm -rf -- " +
         shell_quote(data_dir.string()) + " " + shell_quote(application_bundle.string());
}

std::string windows_install_dir(const std::optional<std::string>& local_app_data,
                                const std::filesystem::path& home) {
  std::string base = local_app_data ? *local_app_data : common::path_to_utf8(home);
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  return base + runtime::APP_NAME;
}

std::string windows_removal_command(const std::string& install_dir) {
  return std::string("Start-Sleep -Seconds 2; ") +
         "Remove-ItemProperty -Path " + powershell_quote(std::string("HKCU:\\") + platform::RUN_KEY_PATH) +
         " -Name " + powershell_quote(RUN_VALUE_NAME) + " -ErrorAction SilentlyContinue; " +
         "Remove-Item -LiteralPath " + powershell_quote(install_dir) +
         " -Recurse -Force -ErrorAction SilentlyContinue";
}

bool uninstall_confirmed(const std::optional<std::string>& confirmation) {
  std::string word = trim(confirmation.value_or(""));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return word == UNINSTALL_CONFIRMATION_WORD;
}

UninstallOutcome uninstall_completely(const std::optional<std::string>& confirmation,
                                      const UninstallSystem& system,
                                      const std::function<void()>& stop_monitor) {
  if (!uninstall_confirmed(confirmation)) return UninstallOutcome::not_confirmed;
  if (system.os != platform::Os::other && !targets_are_absolute(system)) {
    return UninstallOutcome::no_user_folder;
  }
  stop_monitor();
  // The removal runs on its own; whether it could even be started is not reported, as nothing
  // of its outcome is.
  switch (system.os) {
    case platform::Os::macos:
      system.runner->start_detached(
          {"/bin/sh", "-c",
           macos_removal_script(launch_agent_path(system.home, system.app_id), system.data_dir,
                                system.application_bundle)});
      return UninstallOutcome::started;
    case platform::Os::windows:
      system.runner->start_detached(
          {"powershell", "-NoProfile", "-WindowStyle", "Hidden", "-Command",
           windows_removal_command(windows_install_dir(system.local_app_data, system.home))});
      return UninstallOutcome::started;
    case platform::Os::other:
      break;
  }
  return UninstallOutcome::unsupported_system;
}

std::string removal_page() {
  return R"(<!doctype html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<title>Tarvix removido</title>
<link rel="stylesheet" href="/static/css/dashboard.css">
</head>
<body class="standalone-page">
<main>
<h1>Remoção iniciada</h1>
<p>O Tarvix, a sessão do Telegram, os dados da API e todo o histórico serão apagados. Você já pode fechar esta janela.</p>
</main>
</body>
</html>
)";
}

}  // namespace tarvix::system
