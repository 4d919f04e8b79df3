// The bot channel's request: one sendMessage per numbered part of the alert.
#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "monitor/delivery.h"
#include "monitor/keywords.h"
#include "telegram/bot_api.h"
#include "telegram/tls.h"

namespace tarvix::monitor {
namespace {

// Serves as both the connect and the total time-out of each part's request, so one part waits at
// most 15 seconds.
constexpr auto kBotSendLimit = std::chrono::seconds(15);

void send_part(const std::string& url, const std::string& chat_id, const std::string& part) {
  common::HttpRequest request;
  request.method = "POST";
  request.url = url;
  // The replace error handler substitutes invalid UTF-8 in the text instead of letting dump throw.
  request.set_json_body(
      nlohmann::json{{"chat_id", chat_id}, {"text", part}, {"disable_notification", false}}
          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  request.connect_timeout = kBotSendLimit;
  request.total_timeout = kBotSendLimit;
  request.trust = telegram::telegram_ssl_context();
  common::HttpResponse response;
  try {
    response = common::perform(request);
  } catch (const common::HttpError& error) {
    // The error never holds the address, which carries the token.
    throw DeliveryError(common::kind_name(error.kind()), error.what());
  }
  // A status such as 403 becomes the kind "http_403", which permanent_bot_refusal later treats as
  // final; "http_429" stays retryable.
  if (!response.success()) {
    throw DeliveryError("http_" + std::to_string(response.status),
                        "o Bot API respondeu com o status " + std::to_string(response.status));
  }
}

}  // namespace

void send_bot_alert(const std::string& token, const std::string& chat_id, const std::string& text) {
  const std::string url = telegram::bot_method_url(token, "sendMessage");
  // Parts go out in order on the calling thread; the first throw leaves every later part unsent.
  for (const auto& part : split_telegram_message(text)) send_part(url, chat_id, part);
}

}  // namespace tarvix::monitor
