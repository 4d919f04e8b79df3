// Reading TDLib objects into the client's own types. Pure functions: every field is read by name
// and may be missing or null (TDLib adds fields between versions and leaves many of them null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "telegram/telegram_client.h"

namespace tarvix::telegram::td {

// Telegram's message id: TDLib's id shifted right by 20 bits. Nothing for ids that Telegram has
// not assigned (messages still being sent, local and scheduled ones: the low 20 bits are set).
std::optional<std::int64_t> server_message_id(std::int64_t td_message_id);

// The searchable text of a message content: messageText's text, the caption of media, else "".
std::string message_text(const Json& content);

// The first active username of a "usernames" object (null or absent: none).
std::optional<std::string> primary_username(const Json& usernames);

// From a chat's "type" object. Secret chats count as private chats.
ChatKind chat_kind(const Json& chat_type);

// The supergroup id of a chatTypeSupergroup, else nothing.
std::optional<std::int64_t> supergroup_id(const Json& chat_type);

// From a "user" object.
Account read_account(const Json& user);

// From an authorizationState* object.
Authorization read_authorization(const Json& state);

// Reads a JSON number, or a number written as a string (int64 fields), else the fallback.
std::int64_t read_int64(const Json& object, const char* key, std::int64_t fallback = 0);
std::string read_string(const Json& object, const char* key);

}  // namespace tarvix::telegram::td
