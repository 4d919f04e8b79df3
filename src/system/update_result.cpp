/*
 * Builds, serializes and reads back the update result record. The two factory functions fill in
 * the fixed message for the "not_checked" and "error" states. to_json writes only the optional
 * members that are present, in the order written there. from_json rebuilds a record and treats any
 * member of an unexpected type as absent. json_truthy and json_text turn any manifest value into a
 * yes/no or a text for display.
 */
#include "system/update_result.h"

namespace tarvix::system {
namespace {

// Gives the member only when it exists and is a JSON string. A number or null under that name
// gives nothing, which from_json turns into "" for the plain text fields and into an empty
// optional for the others.
std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string update_available_message(const std::string& latest_version) {
  return "A versão " + latest_version + " está disponível.";
}

UpdateResult UpdateResult::not_checked(const std::string& current_version) {
  UpdateResult result;
  result.state = "not_checked";
  result.current_version = current_version;
  result.message = UPDATE_MESSAGE_NOT_CHECKED;
  return result;
}

UpdateResult UpdateResult::error(const std::string& current_version, const std::string& checked_at) {
  UpdateResult result;
  result.state = "error";
  result.current_version = current_version;
  result.message = UPDATE_MESSAGE_ERROR;
  result.checked_at = checked_at;
  return result;
}

// ordered_json keeps insertion order, so the keys come out in the order of these lines.
// download_url and notes are left out only when they are JSON null, so an empty string is still
// written.
nlohmann::ordered_json UpdateResult::to_json() const {
  nlohmann::ordered_json out;
  out["state"] = state;
  out["current_version"] = current_version;
  if (channel) out["channel"] = *channel;
  if (latest_version) out["latest_version"] = *latest_version;
  out["message"] = message;
  if (!download_url.is_null()) out["download_url"] = download_url;
  if (sha256) out["sha256"] = *sha256;
  if (automatic_install_ready) out["automatic_install_ready"] = *automatic_install_ready;
  if (!notes.is_null()) out["notes"] = notes;
  out["checked_at"] = checked_at;
  return out;
}

// automatic_install_ready is taken only from a JSON boolean. The text "true" leaves it empty, and
// ready_for_install() is then false. download_url and notes are copied whatever their type,
// including numbers or objects.
std::optional<UpdateResult> UpdateResult::from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  UpdateResult result;
  result.state = string_member(value, "state").value_or("");
  result.current_version = string_member(value, "current_version").value_or("");
  result.message = string_member(value, "message").value_or("");
  result.checked_at = string_member(value, "checked_at").value_or("");
  result.channel = string_member(value, "channel");
  result.latest_version = string_member(value, "latest_version");
  result.sha256 = string_member(value, "sha256");
  if (auto found = value.find("automatic_install_ready"); found != value.end() && found->is_boolean()) {
    result.automatic_install_ready = found->get<bool>();
  }
  if (auto found = value.find("download_url"); found != value.end()) result.download_url = *found;
  if (auto found = value.find("notes"); found != value.end()) result.notes = *found;
  return result;
}

// Example: 0, 0.0, "", [] and {} are false, while the texts "0" and "false" are true, because a
// string is checked only for emptiness.
bool json_truthy(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return false;
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return value.get<long long>() != 0;
    case nlohmann::json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
    case nlohmann::json::value_t::number_float: return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::binary: return !value.get_binary().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: return !value.empty();
  }
  // Reached only for a type value outside the listed enumerators.
  return false;
}

// The number 5 gives "5", the string "a" gives a without quotes, and an object is dumped as
// compact JSON. Null gives "" rather than "null".
std::string json_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

}  // namespace tarvix::system
