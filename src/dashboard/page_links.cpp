#include "dashboard/page_links.h"

#include <nlohmann/json.hpp>

#include "monitor/keywords.h"
#include "tarvix/build_settings.h"

namespace tarvix::dashboard {
namespace {

bool unreserved(unsigned char c) {
  // The RFC 3986 unreserved set; every other byte, including each byte of a multi-byte UTF-8
  // character, gets escaped.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '~';
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High nibble first, then low: byte 0xC3 becomes "%C3".
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}

std::string strip_leading_at(const std::string& username) {
  auto first = username.find_first_not_of('@');
  // Removes every leading '@', so "@@name" gives "name" and "@" alone gives "".
  return first == std::string::npos ? std::string() : username.substr(first);
}

// The channel id of a marked chat id written as "-100<digits>", else none.
std::optional<std::string> channel_digits(std::int64_t chat_id) {
  std::string decimal = std::to_string(chat_id);
  // The "-100" prefix is matched on the decimal text: -1001234567 gives "1234567", and any id not
  // written that way gives none.
  if (decimal.rfind("-100", 0) != 0) return std::nullopt;
  return decimal.substr(4);
}

std::string channel_display_name(const std::string& key) {
  if (key == "bot") return "Bot";
  if (key == "desktop") return "Computador";
  if (key == "saved_messages") return "Mensagens Salvas";
  return key;
}

}  // namespace

std::optional<std::string> resolved_message_link(const std::optional<std::string>& stored,
                                                 std::int64_t chat_id, std::int64_t message_id,
                                                 const std::optional<std::string>& username) {
  // An empty stored link counts as no link.
  if (stored && !stored->empty()) return stored;
  if (!username) return monitor::telegram_message_link(chat_id, message_id);
  return monitor::telegram_message_link(chat_id, message_id, *username);
}

std::optional<std::string> telegram_app_link(std::int64_t chat_id, std::int64_t message_id,
                                             const std::optional<std::string>& username) {
  // A username made only of "@" names no chat, as for the public link; the chat id decides.
  const std::string name = strip_leading_at(username.value_or(""));
  // When both could form a link, the username wins over the chat id.
  if (!name.empty()) {
    return "tg://resolve?domain=" + name + "&post=" + std::to_string(message_id);
  }
  if (auto channel = channel_digits(chat_id)) {
    return "tg://privatepost?channel=" + *channel + "&post=" + std::to_string(message_id);
  }
  return std::nullopt;
}

std::string share_text(std::string_view keyword, std::string_view chat_name,
                       std::string_view message) {
  std::string text = "🚨 Alerta do Tarvix\n";
  text += keyword.empty() ? std::string_view("BUG") : keyword;
  text += " em ";
  text += chat_name.empty() ? std::string_view("grupo") : chat_name;
  text += "\n\n";
  text += message;
  return text;
}

std::string whatsapp_share_link(const std::string& text,
                                const std::optional<std::string>& message_link) {
  std::string value = text;
  // The link is added after a blank line only when it is present and non-empty.
  if (message_link && !message_link->empty()) value += "\n\n" + *message_link;
  // Unlike form_encode, '/' is left unescaped and a blank becomes "%20".
  return std::string("https://") + build::WHATSAPP_HOST + "/?text=" +
         percent_encode_keep_slash(value);
}

std::string telegram_share_link(const std::string& text,
                                const std::optional<std::string>& message_link) {
  // Without a link, the url parameter is still present but empty.
  return std::string("https://") + build::TELEGRAM_LINK_HOST +
         "/share/url?url=" + form_encode(message_link.value_or("")) + "&text=" + form_encode(text);
}

std::string delivery_channels(std::string_view delivery_details) {
  // ordered_json keeps the members in the order the delivery recorded them.
  auto details = nlohmann::ordered_json::parse(delivery_details, nullptr, false);
  // is_discarded catches malformed text; the object check catches valid JSON of another kind.
  if (details.is_discarded() || !details.is_object()) return "";
  std::string names;
  for (const auto& [key, result] : details.items()) {
    // Only string results equal to "delivered" are named; failures and non-string values are
    // skipped.
    if (!result.is_string() || result.get_ref<const std::string&>() != "delivered") continue;
    if (!names.empty()) names += ", ";
    names += channel_display_name(key);
  }
  return names;
}

std::string percent_encode_keep_slash(std::string_view text) {
  std::string out;
  // Three bytes per input byte is the most an escape takes, so the output never grows past this
  // reservation.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A blank becomes '+', while '/' and other reserved bytes are escaped, so "a b/c" gives
      // "a+b%2Fc".
      out += '+';
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

}  // namespace tarvix::dashboard
