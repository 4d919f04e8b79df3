#include "monitor/alert_processor.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>

#include "monitor/output.h"
#include "common/iso_time.h"
#include "monitor/keywords.h"
#include "store/database.h"
#include "store/settings.h"

namespace tarvix::monitor {
namespace {

std::string sender_name(const telegram::Message& message) {
  std::string name = message.sender_first_name;
  if (!message.sender_last_name.empty()) {
    name += (name.empty() ? "" : " ") + message.sender_last_name;
  }
  if (!name.empty()) return name;
  if (!message.sender_title.empty()) return message.sender_title;
  return "Desconhecido";
}

// Stands for a missing setting (a text that no setting holds).
const std::string& absent_mark() {
  static const std::string mark = std::string("\x01") + "ausente";
  return mark;
}

// What one message needs from the database before matching, read in one short transaction at
// each message: whether its chat is selected, the keyword list (the stored setting when the key
// exists, even empty, else the configuration), and the chat's stored checkpoint.
struct MessageContext {
  bool selected = false;
  std::string keywords;
  std::string checkpoint;  // absent_mark() when there is none
};

MessageContext read_message_context(std::int64_t chat_id, const Config& config) {
  return store::read_transaction([&](store::Connection& db) {
    MessageContext context;
    auto selected = db.prepare("SELECT 1 FROM chats WHERE chat_id = ? AND selected = 1");
    selected.bind(1, chat_id);
    context.selected = selected.step();
    if (!context.selected) return context;
    std::string stored = store::get_setting(db, store::keys::KEYWORD.name, absent_mark());
    context.keywords = stored == absent_mark() ? config.keyword : std::move(stored);
    context.checkpoint =
        store::get_setting(db, store::keys::last_message_scan_at(chat_id), absent_mark());
    return context;
  });
}

// Whole seconds from the send time to now, cut towards zero, never negative.
std::int64_t delay_seconds(std::int64_t sent) {
  auto elapsed = static_cast<std::int64_t>(common::epoch_seconds_now() - static_cast<double>(sent));
  return elapsed < 0 ? 0 : elapsed;
}

common::TimePoint send_time(std::int64_t date) {
  return common::TimePoint(std::chrono::seconds(date));
}

std::string failed(const std::string& kind) { return "failed: " + kind; }

}  // namespace

asio::awaitable<void> AlertProcessor::wait_for_delivery_in_flight(std::int64_t chat_id,
                                                                  std::int64_t message_id) {
  for (;;) {
    auto found = in_flight_.find({chat_id, message_id});
    if (found == in_flight_.end()) co_return;
    auto done = found->second;
    try {
      co_await done->async_wait(asio::use_awaitable);
    } catch (const asio::system_error&) {
      // Cancelled: that delivery finished.
    }
  }
}

void AlertProcessor::line(const std::string& text) {
  write_line(deps_.out, text);
}

void AlertProcessor::set_checkpoint(std::int64_t chat_id, std::int64_t date,
                                    const std::string& stored) {
  std::string value = common::iso_utc(send_time(date));
  // Messages of one second leave the same text: writing it again would change nothing but cost
  // a connection and a write lock per message.
  if (value == stored) return;
  store::set_setting(store::keys::last_message_scan_at(chat_id), value);
}

asio::awaitable<void> AlertProcessor::send_to_bot(const BotDestination& bot,
                                                  const std::string& text) {
  auto loop = co_await asio::this_coro::executor;
  co_await asio::post(deps_.workers, asio::use_awaitable);
  std::exception_ptr error;
  try {
    deps_.send_bot(bot.token, bot.chat_id, text);
  } catch (...) {
    error = std::current_exception();
  }
  co_await asio::post(loop, asio::use_awaitable);
  if (error) std::rethrow_exception(error);
}

asio::awaitable<void> AlertProcessor::send_to_saved_messages(const std::string& text) {
  for (const auto& part : split_telegram_message(text)) {
    co_await deps_.client.send_to_saved_messages(part, deps_.saved_messages_limit);
  }
}

asio::awaitable<store::DeliveryDetails> AlertProcessor::deliver(const Alert& alert) {
  store::DeliveryDetails details;
  BotDestination bot = bot_destination();
  if (bot.usable()) {
    try {
      co_await send_to_bot(bot, alert.text);
      details.emplace_back("bot", "delivered");
    } catch (const std::exception& error) {
      details.emplace_back("bot", failed(delivery_error_kind(error)));
      line(std::string("Não foi possível enviar o alerta pelo bot: ") + error.what());
    }
  }
  if (mode_uses_desktop(deps_.config.notification_mode)) {
    bool queued = desktop_notification(alert.title, alert.body, deps_.os, deps_.out);
    details.emplace_back("desktop", queued ? "delivered" : "failed");
  }
  if (mode_uses_saved_messages(deps_.config.notification_mode)) {
    try {
      co_await send_to_saved_messages(alert.text);
      details.emplace_back("saved_messages", "delivered");
    } catch (const std::exception& error) {
      details.emplace_back("saved_messages", failed(delivery_error_kind(error)));
      line(std::string("Não foi possível enviar para Mensagens Salvas: ") + error.what());
    }
  }
  co_return details;
}

asio::awaitable<void> AlertProcessor::process_message(telegram::Message message) {
  MessageContext context = read_message_context(message.chat_id, deps_.config);
  if (!context.selected) co_return;
  auto keyword = find_keyword(message.text, context.keywords);
  if (!keyword) {
    // This path does not suspend and only this process writes checkpoints, so the one read with
    // the context is still the stored one.
    set_checkpoint(message.chat_id, message.date, context.checkpoint);
    co_return;
  }
  std::string chat_name =
      message.chat_title.empty() ? std::to_string(message.chat_id) : message.chat_title;
  auto link = telegram_message_link(message.chat_id, message.message_id,
                                    message.chat_username
                                        ? std::optional<std::string_view>(*message.chat_username)
                                        : std::nullopt);
  std::string sender = sender_name(message);
  Alert alert{alert_text(*keyword, chat_name, sender, message.text, link),
              notification_title(*keyword), notification_body(sender, message.text)};
  std::int64_t delay = delay_seconds(message.date);

  store::NewOccurrence occurrence;
  occurrence.chat_id = message.chat_id;
  occurrence.message_id = message.message_id;
  occurrence.chat_name = chat_name;
  occurrence.author = sender;
  occurrence.message = message.text;
  occurrence.keyword = *keyword;
  occurrence.message_link = link;
  occurrence.message_date = common::iso_utc_seconds(send_time(message.date));
  occurrence.delay_seconds = delay;
  store::save_occurrence(occurrence);
  co_await wait_for_delivery_in_flight(message.chat_id, message.message_id);
  if (store::occurrence_delivery_status(message.chat_id, message.message_id) == "delivered") {
    set_checkpoint(message.chat_id, message.date);
    co_return;
  }

  const auto key = std::make_pair(message.chat_id, message.message_id);
  auto done = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                   asio::steady_timer::time_point::max());
  in_flight_[key] = done;
  store::DeliveryDetails details;
  try {
    details = co_await deliver(alert);
  } catch (...) {
    in_flight_.erase(key);
    done->cancel();
    throw;
  }
  in_flight_.erase(key);
  done->cancel();
  std::string status = delivery_state(details);
  store::update_delivery(message.chat_id, message.message_id, status, details);
  store::set_setting(store::keys::MONITOR_NOTIFICATION_ERROR,
                     status == "delivered" ? "" : "Falha no envio de alerta");
  set_checkpoint(message.chat_id, message.date);
  line(console_line(status, delay, sender, message.text));
}

namespace {

std::string stored_alert_text(const StoredAlert& stored) {
  auto link = stored.message_link;
  if (!link) {
    link = telegram_message_link(stored.chat_id, stored.message_id,
                                 stored.chat_username
                                     ? std::optional<std::string_view>(*stored.chat_username)
                                     : std::nullopt);
  }
  return alert_text(stored.keyword, stored.chat_name, stored.author, stored.message,
                    link ? std::optional<std::string_view>(*link) : std::nullopt);
}

}  // namespace

asio::awaitable<void> AlertProcessor::retry_failed_bot_pass() {
  BotDestination bot = bot_destination();
  if (!bot.usable()) co_return;
  for (auto& stored : failed_bot_deliveries()) {
    try {
      co_await send_to_bot(bot, stored_alert_text(stored));
    } catch (const std::exception& error) {
      line(std::string("Nova tentativa do Bot ainda sem conexão: ") + error.what());
      co_return;
    }
    for (auto& [channel, result] : stored.details) {
      if (channel == "bot") result = "delivered";
    }
    store::update_delivery(stored.chat_id, stored.message_id, delivery_state(stored.details),
                           stored.details);
    line("✅ Alerta pendente reenviado ao Bot: mensagem " + std::to_string(stored.message_id));
  }
}

asio::awaitable<void> AlertProcessor::retry_failed_bot_loop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!retries_stopped_) {
    timer.expires_after(deps_.retry_period);
    co_await timer.async_wait(asio::use_awaitable);
    if (retries_stopped_) break;
    try {
      co_await retry_failed_bot_pass();
    } catch (const std::exception& error) {
      // A database error in one pass must not end the retries for the rest of the run.
      line(std::string("Falha na nova tentativa do Bot: ") + error.what());
    }
  }
}

asio::awaitable<void> AlertProcessor::redeliver_pending() {
  for (const auto& stored : pending_deliveries()) {
    Alert alert{stored_alert_text(stored), notification_title(stored.keyword),
                notification_body(stored.author, stored.message)};
    auto details = co_await deliver(alert);
    std::string status = delivery_state(details);
    store::update_delivery(stored.chat_id, stored.message_id, status, details);
    store::set_setting(store::keys::MONITOR_NOTIFICATION_ERROR,
                       status == "delivered" ? "" : "Falha no envio de alerta");
    line("🔁 Alerta interrompido entregue novamente: mensagem " +
         std::to_string(stored.message_id) + " (" + status + ")");
  }
}

}  // namespace tarvix::monitor
