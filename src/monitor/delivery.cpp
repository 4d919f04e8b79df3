/*
 * Implements the delivery bookkeeping: classifying failed sends, finding the bot destination,
 * folding per-channel results into one status, the desktop channel, and reading occurrences back
 * for retry and redelivery. Stored details are JSON objects mapping a channel to a result text.
 * read_alert parses them through parse_delivery_details, and both queries share kAlertColumns and
 * read_alert inside a read transaction.
 */
#include "monitor/delivery.h"

#include <nlohmann/json.hpp>

#include "monitor/output.h"
#include "platform/environment.h"
#include "store/database.h"
#include "store/notification_queue.h"
#include "store/settings.h"
#include "telegram/td_client.h"

namespace tarvix::monitor {
namespace {

std::string trim(const std::string& text) {
  // Empty text, or text of only whitespace, gives an empty string.
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// A prefix test: rfind from position 0 can only match at the start.
bool starts_with_failed(const std::string& result) { return result.rfind("failed", 0) == 0; }

StoredAlert read_alert(const store::Statement& row) {
  StoredAlert alert;
  alert.id = row.int64("id");
  alert.chat_id = row.int64("chat_id");
  alert.message_id = row.int64("message_id");
  alert.chat_name = row.text("chat_name");
  alert.author = row.text("author");
  alert.message = row.text("message");
  alert.keyword = row.text("keyword");
  alert.message_link = row.optional_text("message_link");
  // The username comes through the LEFT JOIN, so an occurrence whose chat has no row is still
  // read, without a username.
  alert.chat_username = row.optional_text("username");
  alert.details = parse_delivery_details(row.text("delivery_details"));
  return alert;
}

// Ends with a space so a WHERE clause can be appended directly.
constexpr const char* kAlertColumns =
    "SELECT o.id, o.chat_id, o.message_id, o.chat_name, o.author, o.message, o.keyword, "
    "o.message_link, o.delivery_details, c.username "
    "FROM occurrences o LEFT JOIN chats c ON c.chat_id = o.chat_id ";

}  // namespace

std::string delivery_error_kind(const std::exception& error) {
  if (const auto* delivery = dynamic_cast<const DeliveryError*>(&error)) return delivery->kind();
  if (const auto* telegram = dynamic_cast<const telegram::TelegramError*>(&error)) {
    return telegram->kind();
  }
  return "error";
}

bool permanent_bot_refusal(const std::string& result) {
  // The prefix is 14 characters long, so only results of exactly 16 match, such as "failed:
  // http_404"; "failed: http_4041" does not.
  constexpr std::string_view kPrefix = "failed: http_4";
  return result.size() == kPrefix.size() + 2 && result.starts_with(kPrefix) &&
         result != "failed: http_429";
}

BotDestination bot_destination(store::MonitorStore& store) {
  BotDestination destination;
  destination.token = store.alert_setting(store::keys::BOT_TOKEN);
  if (destination.token.empty()) {
    destination.token = trim(platform::get_env_or("TARVIX_BOT_TOKEN", ""));
  }
  destination.chat_id = store.alert_setting(store::keys::BOT_CHAT_ID);
  // The account's own id is used only when a token exists; without a token, usable() is false
  // anyway.
  if (destination.chat_id.empty() && !destination.token.empty()) {
    destination.chat_id = store.alert_setting(store::keys::TELEGRAM_USER_ID);
  }
  return destination;
}

std::string delivery_state(const store::DeliveryDetails& details) {
  bool any_delivered = false;
  // Empty details start as not all delivered, so no tried channel yields "failed". For example,
  // {bot: delivered, desktop: failed: timeout} gives "partial".
  bool all_delivered = !details.empty();
  for (const auto& [channel, result] : details) {
    if (result == "delivered") any_delivered = true;
    else all_delivered = false;
  }
  if (all_delivered) return "delivered";
  return any_delivered ? "partial" : "failed";
}

bool desktop_notification(const std::string& title, const std::string& body, platform::Os os,
                          std::ostream& out) {
  if (os == platform::Os::macos || os == platform::Os::windows) {
    // On these systems the result is whether queuing succeeded; the console path below always
    // reports true.
    return store::enqueue_notification(title, body);
  }
  write_line(out, "\n" + title + "\n" + body);
  return true;
}

store::DeliveryDetails parse_delivery_details(const std::string& json) {
  store::DeliveryDetails details;
  // Parsed without exceptions: malformed text gives a discarded value that fails is_object.
  // ordered_json keeps the stored channel order, and entries whose value is not a string are
  // dropped.
  auto parsed = nlohmann::ordered_json::parse(json, nullptr, false);
  if (!parsed.is_object()) return details;
  for (const auto& [channel, result] : parsed.items()) {
    if (result.is_string()) details.emplace_back(channel, result.get<std::string>());
  }
  return details;
}

std::vector<StoredAlert> failed_bot_deliveries(int limit) {
  // The bot filter runs before the limit: occurrences that failed only on other channels must
  // not take every place and hold back newer bot failures for good.
  return store::read_transaction([&](store::Connection& db) {
    // The SQL mirrors permanent_bot_refusal: GLOB matches a three-digit 4xx status, and 429 is
    // excluded from the refusal.
    auto query = db.prepare(std::string(kAlertColumns) +
                            "WHERE o.delivery_status IN ('partial', 'failed') "
                            "AND json_valid(o.delivery_details) "
                            "AND json_type(o.delivery_details) = 'object' "
                            "AND substr(json_extract(o.delivery_details, '$.bot'), 1, 6) = 'failed' "
                            "AND NOT (json_extract(o.delivery_details, '$.bot') "
                            "GLOB 'failed: http_4[0-9][0-9]' "
                            "AND json_extract(o.delivery_details, '$.bot') != 'failed: http_429') "
                            "ORDER BY o.id LIMIT ?");
    query.bind(1, limit);
    std::vector<StoredAlert> alerts;
    // Each row is checked again on its parsed details and kept only when its bot entry begins with
    // "failed".
    while (query.step()) {
      auto alert = read_alert(query);
      for (const auto& [channel, result] : alert.details) {
        if (channel == "bot" && starts_with_failed(result)) {
          alerts.push_back(std::move(alert));
          break;
        }
      }
    }
    return alerts;
  });
}

std::vector<StoredAlert> pending_deliveries() {
  return store::read_transaction([](store::Connection& db) {
    // No limit applies: every pending occurrence is returned in one list.
    auto query = db.prepare(std::string(kAlertColumns) +
                            "WHERE o.delivery_status = 'pending' ORDER BY o.id");
    std::vector<StoredAlert> alerts;
    while (query.step()) alerts.push_back(read_alert(query));
    return alerts;
  });
}

}  // namespace tarvix::monitor
