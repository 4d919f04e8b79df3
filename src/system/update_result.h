// The outcome of an update check as it is returned, cached in `update_last_result`, shown by the
// page and handed to the installation.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvix::system {

inline constexpr const char* UPDATE_MESSAGE_CURRENT = "Seu Tarvix está atualizado.";
inline constexpr const char* UPDATE_MESSAGE_ERROR =
    "Não foi possível verificar agora. O monitor continua funcionando normalmente.";
inline constexpr const char* UPDATE_MESSAGE_NOT_CHECKED =
    "Clique para verificar se existe uma versão nova.";

// "A versão <version> está disponível."
std::string update_available_message(const std::string& latest_version);

// An update failure; the message is finished text for the user.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdateResult {
  std::string state;  // "available", "current", "error" or "not_checked"
  std::string current_version;
  std::string message;
  std::string checked_at;  // ISO 8601 UTC with microseconds; "" when not checked

  // Present for "available" and "current" (a record read back keeps what was stored).
  std::optional<std::string> channel;
  std::optional<std::string> latest_version;
  nlohmann::json download_url;  // the manifest's value, "" when absent or empty
  std::optional<std::string> sha256;
  std::optional<bool> automatic_install_ready;
  nlohmann::json notes;  // the manifest's value, "" when absent or empty

  static UpdateResult not_checked(const std::string& current_version);
  static UpdateResult error(const std::string& current_version, const std::string& checked_at);

  bool available() const { return state == "available"; }
  bool ready_for_install() const { return available() && automatic_install_ready.value_or(false); }

  // The record as a JSON object, only with the members it holds.
  nlohmann::ordered_json to_json() const;
  // A record read back from JSON: nothing unless it is an object; members of another type than
  // expected count as absent.
  static std::optional<UpdateResult> from_json(const nlohmann::json& value);
};

// Whether a JSON value counts as true: not null, not false, not zero, not an empty text, list or
// object.
bool json_truthy(const nlohmann::json& value);

// A JSON value as text: strings as they are, anything else in its JSON form.
std::string json_text(const nlohmann::json& value);

}  // namespace tarvix::system
