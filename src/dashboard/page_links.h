// The links and texts derived from one stored alert: the message link, the deep link into the
// Telegram desktop application, the share links for WhatsApp and Telegram, and the names of the
// channels an alert reached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvix::dashboard {

// The stored link when it is not empty, else the public message link that the chat id, the
// message id and the chat's current username give (none for basic groups).
std::optional<std::string> resolved_message_link(const std::optional<std::string>& stored,
                                                 std::int64_t chat_id, std::int64_t message_id,
                                                 const std::optional<std::string>& username);

// "tg://resolve?domain=<username>&post=<id>" with a username (leading "@" removed),
// "tg://privatepost?channel=<digits after -100>&post=<id>" for a channel id, else none.
std::optional<std::string> telegram_app_link(std::int64_t chat_id, std::int64_t message_id,
                                             const std::optional<std::string>& username);

// The four-line text shared from the history; the keyword falls back to "BUG", the chat name
// to "grupo".
std::string share_text(std::string_view keyword, std::string_view chat_name,
                       std::string_view message);

// https://<WhatsApp host>/?text=<share text, then a blank line and the link when there is one>
std::string whatsapp_share_link(const std::string& text,
                                const std::optional<std::string>& message_link);

// https://<Telegram link host>/share/url?url=<link or empty>&text=<share text>, form-encoded.
std::string telegram_share_link(const std::string& text,
                                const std::optional<std::string>& message_link);

// The display names of the channels whose result is exactly "delivered", in the order the
// stored JSON object lists them, joined by ", ". Text that is not a JSON object gives "".
std::string delivery_channels(std::string_view delivery_details);

// UTF-8 percent-encoding with upper-case digits that keeps ASCII letters, digits and "_.-~/".
std::string percent_encode_keep_slash(std::string_view text);

// Form encoding (application/x-www-form-urlencoded): blank as "+", only ASCII letters, digits
// and "_.-~" kept, upper-case digits.
std::string form_encode(std::string_view text);

}  // namespace tarvix::dashboard
