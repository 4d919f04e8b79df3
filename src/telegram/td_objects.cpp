/*
 * Reads fields of parsed TDLib JSON objects into the client's own types, falling back to 0, an
 * empty string or nothing whenever a field is absent, null or of another JSON type. `member` is
 * the shared lookup that every reader goes through. read_int64 and read_string build on it, and
 * the remaining functions combine them for one object kind each.
 */
#include "telegram/td_objects.h"

#include <charconv>

namespace tarvix::telegram::td {
namespace {

// A TDLib message id carries Telegram's id above its low 20 bits, so 1048576 (1 << 20) is server
// id 1, and kLocalBits (0xFFFFF) masks the part that must be zero.
constexpr std::int64_t kServerIdShift = 20;
constexpr std::int64_t kLocalBits = (std::int64_t{1} << kServerIdShift) - 1;

// Null and absent are treated alike here, so callers check one pointer; it points into `object`
// and is valid only while that object lives unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string formatted_text(const Json* text) {
  if (text == nullptr) return "";
  return read_string(*text, "text");
}

}  // namespace

// from_chars must consume the whole string, so "-1001234567890" gives that number while "", "12x"
// or " 12" give the fallback; a floating number also gives the fallback.
std::int64_t read_int64(const Json& object, const char* key, std::int64_t fallback) {
  const Json* value = member(object, key);
  if (value == nullptr) return fallback;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error == std::errc() && end == text.data() + text.size()) return number;
  }
  return fallback;
}

std::string read_string(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::int64_t> server_message_id(std::int64_t td_message_id) {
  // For example, 1048576 gives 1, 1048577 gives nothing because a low bit is set, and 0 or a
  // negative id gives nothing.
  if (td_message_id <= 0 || (td_message_id & kLocalBits) != 0) return std::nullopt;
  return td_message_id >> kServerIdShift;
}

// Any content other than messageText, including one without "@type", yields its caption's text, or
// "" when it has no caption.
std::string message_text(const Json& content) {
  if (read_string(content, "@type") == "messageText")
    return formatted_text(member(content, "text"));
  return formatted_text(member(content, "caption"));
}

// Only the first active entry counts: an empty string there gives nothing even when later entries
// are not empty.
std::optional<std::string> primary_username(const Json& usernames) {
  const Json* active = member(usernames, "active_usernames");
  if (active == nullptr || !active->is_array() || active->empty()) return std::nullopt;
  const Json& first = active->front();
  if (!first.is_string() || first.get_ref<const std::string&>().empty()) return std::nullopt;
  return first.get<std::string>();
}

// A supergroup counts as a channel only when "is_channel" is the boolean true; a missing or
// non-boolean flag gives group, and every other type, unknown ones included, gives private_chat.
ChatKind chat_kind(const Json& chat_type) {
  const std::string type = read_string(chat_type, "@type");
  if (type == "chatTypeBasicGroup") return ChatKind::group;
  if (type == "chatTypeSupergroup") {
    const Json* channel = member(chat_type, "is_channel");
    return channel != nullptr && channel->is_boolean() && channel->get<bool>() ? ChatKind::channel
                                                                               : ChatKind::group;
  }
  return ChatKind::private_chat;
}

std::optional<std::int64_t> supergroup_id(const Json& chat_type) {
  if (read_string(chat_type, "@type") != "chatTypeSupergroup") return std::nullopt;
  // A supergroup type without the id field yields 0 rather than nothing, because of read_int64's
  // fallback.
  return read_int64(chat_type, "supergroup_id");
}

// Missing fields leave id 0 and empty strings, and username stays unset when "usernames" is absent
// or null.
Account read_account(const Json& user) {
  Account account;
  account.id = read_int64(user, "id");
  if (const Json* usernames = member(user, "usernames")) {
    account.username = primary_username(*usernames);
  }
  account.phone = read_string(user, "phone_number");
  account.first_name = read_string(user, "first_name");
  account.last_name = read_string(user, "last_name");
  return account;
}

// `state` keeps the raw "@type" even when the step is unsupported; closing and logging out both
// count as closed. code_delivery is set only while waiting for a code, and only when
// code_info.type is present.
Authorization read_authorization(const Json& state) {
  Authorization result;
  result.state = read_string(state, "@type");
  const std::string& name = result.state;
  if (name == "authorizationStateWaitPhoneNumber" ||
      name == "authorizationStateWaitTdlibParameters") {
    result.step = AuthStep::phone_number;
  } else if (name == "authorizationStateWaitCode") {
    result.step = AuthStep::code;
    if (const Json* info = member(state, "code_info")) {
      if (const Json* type = member(*info, "type"))
        result.code_delivery = read_string(*type, "@type");
    }
  } else if (name == "authorizationStateWaitPassword") {
    result.step = AuthStep::password;
  } else if (name == "authorizationStateReady") {
    result.step = AuthStep::ready;
  } else if (name == "authorizationStateClosed" || name == "authorizationStateClosing" ||
             name == "authorizationStateLoggingOut") {
    result.step = AuthStep::closed;
  } else {
    result.step = AuthStep::unsupported;
  }
  return result;
}

}  // namespace tarvix::telegram::td
