// Turns each message of a monitored chat into at most one occurrence and delivers its alert on the
// bot, the desktop and Saved Messages, recording every channel's result. Runs on the monitor's
// event loop; bot sends are blocking and run on the worker pool.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <utility>
#include <ostream>
#include <string>

#include "monitor/delivery.h"
#include "telegram/telegram_client.h"
#include "monitor/monitor_config.h"
#include "platform/os.h"

namespace tarvix::monitor {

struct ProcessorDependencies {
  telegram::TelegramClient& client;
  const Config& config;
  platform::Os os = platform::build_os();
  BotSender send_bot = send_bot_alert;
  asio::thread_pool& workers;
  std::ostream& out;  // the console (standard output)
  std::chrono::milliseconds retry_period = std::chrono::seconds(20);
  std::chrono::milliseconds saved_messages_limit = std::chrono::seconds(10);
};

class AlertProcessor {
 public:
  explicit AlertProcessor(ProcessorDependencies deps) : deps_(std::move(deps)) {}

  // The whole processing of one message (new, edited, or caught up).
  asio::awaitable<void> process_message(telegram::Message message);

  // One pass of the bot retry: resends the failed bot deliveries in id order and stops at the
  // first failure.
  asio::awaitable<void> retry_failed_bot_pass();
  // Waits the retry period, runs a pass, and again, until cancelled. A pass that meets any other
  // error is logged and the loop goes on.
  asio::awaitable<void> retry_failed_bot_loop();
  // Ends the retry loop at its next wake-up (cancelling its timer wakes it at once).
  void stop_retries() { retries_stopped_ = true; }

  // Delivers again, on every channel of the current configuration, the occurrences an earlier
  // run left "pending" (it was stopped during their delivery).
  asio::awaitable<void> redeliver_pending();

 private:
  struct Alert {
    std::string text;
    std::string title;
    std::string body;
  };
  asio::awaitable<store::DeliveryDetails> deliver(const Alert& alert);
  asio::awaitable<void> send_to_bot(const BotDestination& bot, const std::string& text);
  asio::awaitable<void> send_to_saved_messages(const std::string& text);
  // Moves the chat's checkpoint to the send time. `stored` is the stored checkpoint text when it
  // is known to be current (empty when not known): an unchanged one is not written again.
  void set_checkpoint(std::int64_t chat_id, std::int64_t date, const std::string& stored = {});
  void line(const std::string& text);

  // Waits while another processing of the same message is delivering it, so one message that
  // arrives both live and through the catch-up is not sent twice.
  asio::awaitable<void> wait_for_delivery_in_flight(std::int64_t chat_id, std::int64_t message_id);

  ProcessorDependencies deps_;
  bool retries_stopped_ = false;
  // Deliveries under way on this event loop, each with a timer cancelled when it finishes.
  std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<asio::steady_timer>> in_flight_;
};

}  // namespace tarvix::monitor
