// TDLib updates reduced, on the receive thread, to the few fields the client reads from them. The
// event loop's queue then holds these small records instead of whole JSON trees, and updates the
// client has no use for never reach it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "telegram/telegram_client.h"

namespace tarvix::telegram::td {

// A message as TDLib gives it, before its chat and sender are looked up.
struct RawMessage {
  enum class Sender { none, user, chat };
  std::int64_t chat_id = 0;
  std::int64_t td_message_id = 0;
  std::int64_t date = 0;
  std::string text;
  bool outgoing = false;
  Sender sender = Sender::none;
  std::int64_t sender_id = 0;  // the user's or the chat's id
};

// What the client keeps of a chat, a user and a supergroup.
struct ChatInfo {
  std::int64_t id = 0;
  std::string title;
  ChatKind kind = ChatKind::group;
  std::optional<std::int64_t> supergroup_id;    // supergroups and channels
  std::optional<std::int64_t> private_user_id;  // private and secret chats
};
struct UserInfo {
  std::int64_t id = 0;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> username;
};
struct SupergroupInfo {
  std::int64_t id = 0;
  std::optional<std::string> username;
};

// The outcome of a message this client sent, matched by the id TDLib gave it while pending.
struct SendOutcome {
  std::int64_t old_message_id = 0;
  std::optional<RawMessage> sent;  // the message with its final id; nothing when it failed
  int error_code = 0;
  std::string error_message;
};

struct AuthorizationUpdate {
  Authorization authorization;
};
struct ChatTitleUpdate {
  std::int64_t chat_id = 0;
  std::string title;
};
struct NewMessageUpdate {
  RawMessage message;
};
struct MessageEditedUpdate {
  std::int64_t chat_id = 0;
  std::int64_t message_id = 0;  // TDLib's id
};
struct ConnectionUpdate {
  bool ready = false;
};

using Update =
    std::variant<AuthorizationUpdate, ChatInfo, ChatTitleUpdate, UserInfo, SupergroupInfo,
                 NewMessageUpdate, MessageEditedUpdate, SendOutcome, ConnectionUpdate>;

// The record of an update the client uses; nothing for every other update, and for new messages
// that Telegram has not assigned an id yet (their outcome brings them back).
std::optional<Update> decode_update(const Json& update);

RawMessage read_raw_message(const Json& message);
// The messages of a `messages` answer (a history page), in its order.
std::vector<RawMessage> read_message_page(const Json& page);
ChatInfo read_chat(const Json& chat);
UserInfo read_user(const Json& user);
SupergroupInfo read_supergroup(const Json& supergroup);

}  // namespace tarvix::telegram::td
