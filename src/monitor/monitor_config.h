// The monitor's configuration, built once at start from the settings, the data folder's .env
// file and the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvix::monitor {

struct Config {
  std::int64_t api_id = 0;
  std::string api_hash;
  std::optional<std::int64_t> target_chat_id;
  std::string keyword;
  std::string notification_mode = "ambos";  // "desktop", "ambos" or "salvos"
};

// A configuration the monitor cannot run with; the message is the orderly-stop text.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads .env into the environment (variables already set win), then builds the record. Throws
// ConfigError with the message for the first problem found.
Config load_config();

// Whether the mode uses each channel besides the bot.
bool mode_uses_desktop(const std::string& mode);
bool mode_uses_saved_messages(const std::string& mode);

}  // namespace tarvix::monitor
