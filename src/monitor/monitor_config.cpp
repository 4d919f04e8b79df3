/*
 * Builds the monitor's Config after loading the data folder's .env into the environment. API id
 * and hash come from stored settings and fall back to the environment; mode and target come from
 * the environment only; the keyword comes from the setting, else the environment. Checks run in
 * order: missing id and hash reported together, then the mode, then the numbers, each as a
 * ConfigError.
 */
#include "monitor/monitor_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "runtime/app_paths.h"
#include "common/env_file.h"
#include "platform/environment.h"
#include "store/settings.h"

namespace tarvix::monitor {
namespace {

std::string trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Text made only of white space gives an empty string.
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::string lower(std::string text) {
  // Casting through unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A setting counts when it is not empty; only then is the environment not consulted.
std::string setting_or_env(const store::keys::Key& key, const char* variable) {
  std::string stored = store::get_setting(key);
  if (!stored.empty()) return stored;
  return platform::get_env_or(variable, "");
}

// A decimal integer, with a sign and surrounding white space allowed.
std::optional<std::int64_t> parse_integer(const std::string& text) {
  std::string digits = trim(text);
  // std::from_chars rejects a leading "+", so it is dropped; "-" is accepted. Example: " +42 "
  // becomes "42" and parses to 42.
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Rejects empty input, overflow past int64, and trailing characters: "12a" stops at "a" and
  // gives nullopt.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// "ambos" turns on both this and the saved-messages channel.
bool mode_uses_desktop(const std::string& mode) { return mode == "desktop" || mode == "ambos"; }

bool mode_uses_saved_messages(const std::string& mode) {
  return mode == "ambos" || mode == "salvos";
}

Config load_config() {
  common::load_env_file(runtime::data_dir() / ".env");

  // The id is not trimmed here; a whitespace-only id passes the missing check and then fails
  // parse_integer as non-numeric.
  std::string api_id_text = setting_or_env(store::keys::TELEGRAM_API_ID, "TELEGRAM_API_ID");
  std::string api_hash = trim(setting_or_env(store::keys::TELEGRAM_API_HASH, "TELEGRAM_API_HASH"));
  std::vector<std::string> missing;
  if (api_id_text.empty()) missing.push_back("TELEGRAM_API_ID");
  if (api_hash.empty()) missing.push_back("TELEGRAM_API_HASH");
  if (!missing.empty()) {
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    throw ConfigError("Faltam configurações no arquivo .env: " + names);
  }

  Config config;
  // Trimmed and lowered before the checks, so " Desktop " is accepted; an unset variable gives
  // "ambos".
  config.notification_mode = lower(trim(platform::get_env_or("NOTIFICATION_MODE", "ambos")));
  if (!mode_uses_desktop(config.notification_mode) &&
      !mode_uses_saved_messages(config.notification_mode)) {
    throw ConfigError("NOTIFICATION_MODE deve ser: salvos, desktop ou ambos");
  }

  auto api_id = parse_integer(api_id_text);
  std::string target = trim(platform::get_env_or("TARGET_CHAT_ID", ""));
  std::optional<std::int64_t> target_id;
  if (!target.empty()) target_id = parse_integer(target);
  // An empty TARGET_CHAT_ID means no target; a non-empty one that does not parse is an error.
  if (!api_id || (!target.empty() && !target_id)) {
    throw ConfigError("TELEGRAM_API_ID e TARGET_CHAT_ID devem conter apenas números");
  }
  config.api_id = *api_id;
  config.target_chat_id = target_id;
  config.api_hash = api_hash;
  // A stored keyword wins over the environment's.
  std::string stored_keyword = store::get_setting(store::keys::KEYWORD);
  config.keyword =
      !stored_keyword.empty() ? stored_keyword : trim(platform::get_env_or("KEYWORD", ""));
  return config;
}

}  // namespace tarvix::monitor
