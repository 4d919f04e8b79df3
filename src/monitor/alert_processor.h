// Turns each message of a monitored chat into at most one occurrence and delivers its alert on the
// bot, the desktop and Saved Messages, recording every channel's result. Runs on the monitor's
// event loop; bot sends are blocking and run on the worker pool.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "common/iso_time.h"
#include "monitor/delivery.h"
#include "monitor/delivery_slots.h"
#include "monitor/monitor_config.h"
#include "platform/os.h"
#include "store/monitor_store.h"
#include "telegram/telegram_client.h"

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
  // Deliveries under way at once; a crash repeats at most these.
  std::size_t deliveries_in_flight = 8;
};

class AlertProcessor {
 public:
  explicit AlertProcessor(ProcessorDependencies deps) : deps_(std::move(deps)) {}

  // The whole processing of one message (new, edited, or caught up). True when the message holds
  // a keyword of a selected chat.
  asio::awaitable<bool> process_message(telegram::Message message);

  // While a chat's catch-up has not completed, its messages are processed but leave its
  // checkpoint where it is: a live message must not move it past messages still unread.
  void hold_checkpoint(std::int64_t chat_id) { held_checkpoints_.insert(chat_id); }
  void release_checkpoint(std::int64_t chat_id) { held_checkpoints_.erase(chat_id); }
  // Moves the chat's checkpoint to `time`; a checkpoint never moves backwards.
  void advance_checkpoint(std::int64_t chat_id, common::TimePoint time);

  // One pass of the bot retry: resends the failed bot deliveries in id order and stops at the
  // first failure.
  asio::awaitable<void> retry_failed_bot_pass();
  // Waits the retry period, runs a pass, and again, until cancelled. A pass that meets any other
  // error is logged and the loop goes on.
  asio::awaitable<void> retry_failed_bot_loop();
  // Ends the retry loop at its next wake-up (cancelling its timer wakes it at once).
  void stop_retries() { retries_stopped_ = true; }

  // Delivers again the occurrences an earlier run left "pending" (it was stopped during their
  // delivery), on the channels of the current configuration that have not delivered them yet.
  asio::awaitable<void> redeliver_pending();

 private:
  struct Alert {
    std::string text;
    std::string title;
    std::string body;
  };
  // Tries every channel of the current configuration except those already "delivered" in
  // `details`, recording each channel's result on the occurrence as soon as it is known.
  asio::awaitable<store::DeliveryDetails> deliver(std::int64_t chat_id, std::int64_t message_id,
                                                  const Alert& alert,
                                                  store::DeliveryDetails details = {});
  // The delivery of one occurrence, marked in flight and holding a delivery slot.
  asio::awaitable<std::string> deliver_occurrence(std::int64_t chat_id, std::int64_t message_id,
                                                  const Alert& alert,
                                                  store::DeliveryDetails details = {});
  asio::awaitable<void> send_to_bot(const BotDestination& bot, const std::string& text);
  asio::awaitable<void> send_to_saved_messages(const std::string& text);
  // Moves the chat's checkpoint forward to the send time, unless the chat's checkpoint is held.
  // Buffered: schedule_flush writes it.
  void set_checkpoint(std::int64_t chat_id, std::int64_t date);
  void line(const std::string& text);

  // Waits while another processing of the same message is delivering it, so one message that
  // arrives both live and through the catch-up is not sent twice.
  asio::awaitable<void> wait_for_delivery_in_flight(std::int64_t chat_id, std::int64_t message_id);

  ProcessorDependencies deps_;
  // Writes the buffered checkpoints once the loop has run what is ready now, so the messages of
  // one turn share one transaction.
  void schedule_flush(const asio::any_io_executor& executor);
  // Checks the database for other connections' commits once per turn of the loop: the messages
  // of one turn see the same settings, and a change made in the dashboard applies from the next
  // turn on.
  void refresh_store(const asio::any_io_executor& executor);

  bool retries_stopped_ = false;
  std::set<std::int64_t> held_checkpoints_;
  // Per chat, a second its checkpoint is known to have reached, as of the store's data version.
  std::map<std::int64_t, std::int64_t> reached_seconds_;
  std::int64_t reached_version_ = -1;
  store::MonitorStore store_;
  bool flush_scheduled_ = false;
  bool store_checked_this_turn_ = false;
  DeliverySlots slots_{deps_.deliveries_in_flight};
  // Deliveries under way on this event loop, each with a timer cancelled when it finishes.
  std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<asio::steady_timer>> in_flight_;
};

}  // namespace tarvix::monitor
