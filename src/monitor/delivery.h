// The delivery channels of an alert and their bookkeeping: the bot destination, the desktop
// channel, the overall status, and the occurrences whose bot delivery failed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os.h"
#include "store/monitor_store.h"
#include "store/occurrences.h"

namespace tarvix::monitor {

// A failed send on a channel. `kind` is a short identifier without spaces ("timeout",
// "http_403", "tls_certificate", a Telegram error name...); `description` is safe to print: it
// never holds the bot token or a request address.
class DeliveryError : public std::runtime_error {
 public:
  DeliveryError(std::string kind, const std::string& description)
      : std::runtime_error(description), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

// The kind of a failed send: the DeliveryError's own, "error" for anything else.
std::string delivery_error_kind(const std::exception& error);

// Sends one alert to the bot chat, split into numbered parts; blocking, throws DeliveryError at
// the first failing part (parts before it stay sent).
using BotSender = std::function<void(const std::string& token, const std::string& chat_id,
                                     const std::string& text)>;

// The real sender: POST <base>/bot<token>/sendMessage with the shared Telegram TLS trust.
void send_bot_alert(const std::string& token, const std::string& chat_id, const std::string& text);

struct BotDestination {
  std::string token;
  std::string chat_id;
  bool usable() const { return !token.empty() && !chat_id.empty(); }
};

// The token is the setting, or TARVIX_BOT_TOKEN (trimmed) when that is empty; the chat is the
// setting, or the account's own id when that is empty and a token exists. Read from the
// monitor's cached settings: no database work per alert unless the settings changed.
BotDestination bot_destination(store::MonitorStore& store);

// "delivered" when every tried channel delivered, "partial" when some did, else "failed".
std::string delivery_state(const store::DeliveryDetails& details);

// The desktop channel: queued for the tray on macOS and Windows; written to `out` elsewhere.
bool desktop_notification(const std::string& title, const std::string& body, platform::Os os,
                          std::ostream& out);

struct StoredAlert {
  std::int64_t id = 0;
  std::int64_t chat_id = 0;
  std::int64_t message_id = 0;
  std::string chat_name;
  std::string author;
  std::string message;
  std::string keyword;
  std::optional<std::string> message_link;
  std::optional<std::string> chat_username;  // the chat's current public username
  store::DeliveryDetails details;
};

// A bot result that no retry changes: the Bot API refused the alert itself (an HTTP status of
// 400-499 other than 429), so sending it again would only be refused again.
bool permanent_bot_refusal(const std::string& result);

// Up to `limit` occurrences, oldest first, whose status is "partial" or "failed" and whose bot
// result begins with "failed" and is no permanent refusal.
std::vector<StoredAlert> failed_bot_deliveries(int limit = 20);

// Occurrences left "pending" (their delivery never finished), oldest first.
std::vector<StoredAlert> pending_deliveries();

// Parses stored details; anything but a JSON object of texts gives no entries.
store::DeliveryDetails parse_delivery_details(const std::string& json);

}  // namespace tarvix::monitor
