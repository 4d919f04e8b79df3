/*
 * Turns TDLib's JSON objects into the small records of td_updates.h. decode_update chooses a
 * reader by "@type", and the same readers also serve answers to requests: chats, users,
 * supergroups and history pages. Every lookup goes through field, so a missing or wrongly shaped
 * part of the JSON reaches the reader as a null value and leaves that field of the record at its
 * default.
 */
#include "telegram/td_updates.h"

#include "telegram/td_objects.h"

namespace tarvix::telegram::td {
namespace {

// Returns a reference to a function-local static null when the value is not an object or lacks the
// key. The reference stays valid after the call, and calls can be chained: field(field(m,
// "content"), "x") on a message without content yields null.
const Json& field(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// old_message_id is read in both cases because it is the key a waiting sender matches on. On
// success, sent holds the message with its final id. On failure, sent stays empty and the code and
// text come from the nested error object.
std::optional<Update> decode_send_outcome(const Json& update, bool succeeded) {
  SendOutcome outcome;
  outcome.old_message_id = read_int64(update, "old_message_id");
  if (succeeded) {
    outcome.sent = read_raw_message(field(update, "message"));
  } else {
    const Json& error = field(update, "error");
    outcome.error_code = static_cast<int>(read_int64(error, "code"));
    outcome.error_message = read_string(error, "message");
  }
  return outcome;
}

}  // namespace

RawMessage read_raw_message(const Json& message) {
  RawMessage raw;
  raw.chat_id = read_int64(message, "chat_id");
  raw.td_message_id = read_int64(message, "id");
  raw.date = read_int64(message, "date");
  raw.text = message_text(field(message, "content"));
  const Json& outgoing = field(message, "is_outgoing");
  // Only a JSON true counts as outgoing; a missing field or any other JSON type leaves it false.
  raw.outgoing = outgoing.is_boolean() && outgoing.get<bool>();
  const Json& sender = field(message, "sender_id");
  const std::string sender_type = read_string(sender, "@type");
  // Any other sender type, or none at all, leaves sender at none and sender_id at 0.
  if (sender_type == "messageSenderUser") {
    raw.sender = RawMessage::Sender::user;
    raw.sender_id = read_int64(sender, "user_id");
  } else if (sender_type == "messageSenderChat") {
    raw.sender = RawMessage::Sender::chat;
    raw.sender_id = read_int64(sender, "chat_id");
  }
  return raw;
}

std::vector<RawMessage> read_message_page(const Json& page) {
  std::vector<RawMessage> messages;
  const Json& list = field(page, "messages");
  // A missing or non-array list gives an empty page. Entries that are not objects are skipped, so
  // the result can be shorter than the list.
  if (!list.is_array()) return messages;
  messages.reserve(list.size());
  for (const Json& message : list) {
    if (message.is_object()) messages.push_back(read_raw_message(message));
  }
  return messages;
}

ChatInfo read_chat(const Json& chat) {
  ChatInfo info;
  info.id = read_int64(chat, "id");
  info.title = read_string(chat, "title");
  const Json& type = field(chat, "type");
  info.kind = chat_kind(type);
  info.supergroup_id = supergroup_id(type);
  const std::string type_name = read_string(type, "@type");
  // Only private and secret chats carry the other user's id; for every other type, private_user_id
  // stays empty.
  if (type_name == "chatTypePrivate" || type_name == "chatTypeSecret") {
    info.private_user_id = read_int64(type, "user_id");
  }
  return info;
}

UserInfo read_user(const Json& user) {
  UserInfo info;
  info.id = read_int64(user, "id");
  info.first_name = read_string(user, "first_name");
  info.last_name = read_string(user, "last_name");
  info.username = primary_username(field(user, "usernames"));
  return info;
}

SupergroupInfo read_supergroup(const Json& supergroup) {
  return {read_int64(supergroup, "id"), primary_username(field(supergroup, "usernames"))};
}

std::optional<Update> decode_update(const Json& update) {
  const std::string type = read_string(update, "@type");
  if (type == "updateNewMessage") {
    RawMessage message = read_raw_message(field(update, "message"));
    if (!server_message_id(message.td_message_id)) return std::nullopt;
    return NewMessageUpdate{std::move(message)};
  }
  if (type == "updateMessageEdited") {
    return MessageEditedUpdate{read_int64(update, "chat_id"), read_int64(update, "message_id")};
  }
  if (type == "updateUser") return read_user(field(update, "user"));
  if (type == "updateSupergroup") return read_supergroup(field(update, "supergroup"));
  if (type == "updateNewChat") return read_chat(field(update, "chat"));
  if (type == "updateChatTitle") {
    return ChatTitleUpdate{read_int64(update, "chat_id"), read_string(update, "title")};
  }
  if (type == "updateMessageSendSucceeded") return decode_send_outcome(update, true);
  if (type == "updateMessageSendFailed") return decode_send_outcome(update, false);
  if (type == "updateConnectionState") {
    // Ready only for connectionStateReady; every other state, or a missing one, reports not ready.
    return ConnectionUpdate{read_string(field(update, "state"), "@type") == "connectionStateReady"};
  }
  if (type == "updateAuthorizationState") {
    return AuthorizationUpdate{read_authorization(field(update, "authorization_state"))};
  }
  return std::nullopt;
}

}  // namespace tarvix::telegram::td
