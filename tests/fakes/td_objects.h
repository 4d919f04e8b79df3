// Builders of the TDLib JSON objects the fake answers with. Field names follow td_api; fields the
// adapter has no use for are left out, as a reader must ignore what it does not know anyway.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "scenario.h"

namespace fake_td {

// A TDLib message id is the server id shifted left by 20 bits; the low bits mark local ids.
inline constexpr int kServerIdShift = 20;
inline constexpr int64_t kServerIdUnit = int64_t{1} << kServerIdShift;

inline int64_t message_id_from_server(int64_t server_id) { return server_id << kServerIdShift; }
inline bool is_server_message_id(int64_t id) { return id > 0 && id % kServerIdUnit == 0; }

int64_t supergroup_id_of(int64_t chat_id);
int64_t basic_group_id_of(int64_t chat_id);
int64_t chat_id_of_supergroup(int64_t supergroup_id);

json error_object(int code, std::string_view message);
json ok_object();
json formatted_text(const std::string& text);
json usernames_object(const std::string& username);  // null without a username
json user_object(const UserSpec& user);
json chat_type_object(const ChatSpec& chat);
json chat_list_object(bool archived);
json chat_position_object(bool archived, int64_t order);
json chat_object(const ChatSpec& chat, const json& positions, const json& last_message);
json supergroup_object(const ChatSpec& chat);
json basic_group_object(const ChatSpec& chat);
json option_update(const std::string& name, const json& value);
json string_option(const std::string& value);
json integer_option(int64_t value);

// The content of a message spec: a raw `content`, a `caption` with `content_type`, or `text`.
json content_from_spec(const json& spec);

json sender_user(int64_t user_id);
json sender_chat(int64_t chat_id);

// A message as the fake keeps it: the few fields that vary, in a small record, so a chat may hold
// thousands of them cheaply. The TDLib object is written out from it when a client asks.
struct StoredMessage {
  // Fields that few messages have.
  struct Extras {
    std::string content;  // a content other than plain text, serialised
    std::string author_signature;
    std::string media_album_id;  // empty: "0"
  };
  int64_t id = 0;
  int64_t chat_id = 0;
  int64_t date = 0;
  int64_t edit_date = 0;
  int64_t sender_id = 0;
  bool sender_is_chat = false;
  bool is_outgoing = false;
  bool is_channel_post = false;
  std::string text;  // the text of a messageText; unused when extras hold a content
  std::unique_ptr<Extras> extras;

  StoredMessage() = default;
  StoredMessage(StoredMessage&&) = default;
  StoredMessage& operator=(StoredMessage&&) = default;
  StoredMessage copy() const;

  // Sets the content from a message spec: plain text stays text, anything else is serialised.
  void set_content(const json& spec);
  const std::string& author_signature() const;
  std::string media_album_id() const;  // "0" when none
};

// The JSON text of the message object; `sending_state` is the serialised sending state ("null"
// once sent).
std::string message_json(const StoredMessage& message, std::string_view sending_state = "null");
// The JSON text of the message's content object.
std::string content_json(const StoredMessage& message);
// Appends `text` to `out` as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);
std::string dump_json(const json& value);

json auth_state_update(const json& state);
json simple_auth_state(std::string_view type);           // e.g. "authorizationStateReady"
json connection_state_update(const std::string& state);  // "ready", "connecting", ...

// UTF-16 code units of a UTF-8 text: what Telegram's length limits count.
size_t utf16_length(std::string_view utf8);

}  // namespace fake_td
