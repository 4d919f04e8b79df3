/*
 * Turns monitored chat messages into stored occurrences and delivers their alerts over bot,
 * desktop and saved-message channels on asio coroutines. process_message filters by selection and
 * keyword and saves the occurrence first. It then hands delivery to deliver_occurrence, which
 * registers an in-flight timer, takes a slot and stores each channel's result as it comes. The
 * in_flight_ map lets live messages and redeliver_pending wait for each other, so one message is
 * not delivered twice at once. Checkpoints only move forward, store refreshes and flushes are
 * coalesced per executor turn, and a periodic loop resends failed bot alerts.
 */
#include "monitor/alert_processor.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>
#include <iostream>

#include "common/iso_time.h"
#include "monitor/keywords.h"
#include "monitor/output.h"
#include "store/database.h"
#include "store/settings.h"

namespace tarvix::monitor {
namespace {

// Example: first "Ana" and last "Lima" give "Ana Lima"; only last "Lima" gives "Lima" with no
// leading space; with neither, the title is used, then "Desconhecido".
std::string sender_name(const telegram::Message& message) {
  std::string name = message.sender_first_name;
  if (!message.sender_last_name.empty()) {
    name += (name.empty() ? "" : " ") + message.sender_last_name;
  }
  if (!name.empty()) return name;
  if (!message.sender_title.empty()) return message.sender_title;
  return "Desconhecido";
}

// Whole seconds from the send time to now, cut towards zero, never negative.
std::int64_t delay_seconds(std::int64_t sent) {
  // Example: sent 100 with now 105.9 gives 5; a send time ahead of the clock gives 0.
  auto elapsed = static_cast<std::int64_t>(common::epoch_seconds_now() - static_cast<double>(sent));
  return elapsed < 0 ? 0 : elapsed;
}

common::TimePoint send_time(std::int64_t date) {
  return common::TimePoint(std::chrono::seconds(date));
}

std::string failed(const std::string& kind) { return "failed: " + kind; }

}  // namespace

// Loops because after waking, another delivery of the same key may have registered a new timer; it
// returns only once no entry for the key remains. The timer never expires by itself
// (time_point::max), so each wait ends through Finish's cancel, seen as an exception.
asio::awaitable<void> AlertProcessor::wait_for_delivery_in_flight(std::int64_t chat_id,
                                                                  std::int64_t message_id) {
  for (;;) {
    auto found = in_flight_.find({chat_id, message_id});
    if (found == in_flight_.end()) co_return;
    // This shared_ptr copy keeps the timer alive after Finish erases the map entry.
    auto done = found->second;
    try {
      co_await done->async_wait(asio::use_awaitable);
    } catch (const asio::system_error&) {
      // Cancelled: that delivery finished.
    }
  }
}

void AlertProcessor::line(const std::string& text) { write_line(deps_.out, text); }

void AlertProcessor::set_checkpoint(std::int64_t chat_id, std::int64_t date) {
  // A chat in held_checkpoints_ gets no checkpoint from this method at all.
  if (held_checkpoints_.contains(chat_id)) return;
  // reached_seconds_ caches the newest date handled per chat and is trusted only while
  // data_version is unchanged since the cache was filled.
  if (reached_version_ != store_.data_version()) {
    reached_seconds_.clear();  // another connection may have written a checkpoint
    reached_version_ = store_.data_version();
  }
  // Most messages of a busy chat share their second with the one before: nothing to read.
  if (auto known = reached_seconds_.find(chat_id);
      known != reached_seconds_.end() && date <= known->second) {
    return;
  }
  const common::TimePoint time = send_time(date);
  // The cache is updated before the stored value is compared, so a later message with the same or
  // an older date returns early even when the store already held a newer one.
  reached_seconds_[chat_id] = date;
  // Messages of one second leave the same text, and an edit or a late completion of an older
  // message must not take the checkpoint back.
  if (auto stored = store_.checkpoint(chat_id)) {
    if (auto current = common::parse_iso(*stored); current && *current >= time) return;
  }
  // There is no flush here; callers follow with schedule_flush, whereas advance_checkpoint
  // refreshes and flushes at once.
  store_.set_checkpoint(chat_id, common::iso_utc(time));
}

void AlertProcessor::advance_checkpoint(std::int64_t chat_id, common::TimePoint time) {
  // Refreshes first so the comparison sees checkpoints written by other connections, then flushes
  // immediately instead of waiting for a scheduled flush.
  store_.refresh();
  if (auto stored = store_.checkpoint(chat_id)) {
    if (auto current = common::parse_iso(*stored); current && *current >= time) return;
  }
  store_.set_checkpoint(chat_id, common::iso_utc(time));
  store_.flush();
}

void AlertProcessor::refresh_store(const asio::any_io_executor& executor) {
  // At most one refresh per executor turn: the posted handler clears the flag after the handlers
  // queued ahead of it, so a later message refreshes again.
  if (store_checked_this_turn_) return;
  store_.refresh();
  store_checked_this_turn_ = true;
  asio::post(executor, [this] { store_checked_this_turn_ = false; });
}

void AlertProcessor::schedule_flush(const asio::any_io_executor& executor) {
  // Several messages in one turn share a single queued flush, and none is queued while nothing is
  // buffered.
  if (flush_scheduled_ || !store_.has_buffered()) return;
  flush_scheduled_ = true;
  asio::post(executor, [this] {
    flush_scheduled_ = false;
    try {
      store_.flush();
    } catch (const std::exception& error) {
      // Kept buffered: the next turn writes them.
      write_line(std::cerr, std::string("Erro ao gravar o ponto de leitura: ") + error.what());
    }
  });
}

asio::awaitable<void> AlertProcessor::send_to_bot(const BotDestination& bot,
                                                  const std::string& text) {
  // The blocking request runs as a task of the pool; only its completion comes back to the loop,
  // which meanwhile goes on with other messages, the heartbeat and the retries.
  const BotSender& send = deps_.send_bot;
  // The lambda's references stay valid because this coroutine waits for the task to finish; an
  // exception thrown by send is rethrown here through co_spawn.
  co_await asio::co_spawn(
      deps_.workers,
      [&send, &bot, &text]() -> asio::awaitable<void> {
        send(bot.token, bot.chat_id, text);
        co_return;
      },
      asio::use_awaitable);
}

asio::awaitable<void> AlertProcessor::send_to_saved_messages(const std::string& text) {
  // Long texts go out as consecutive parts in order, and an exception on one part leaves the rest
  // unsent.
  for (const auto& part : split_telegram_message(text)) {
    co_await deps_.client.send_to_saved_messages(part, deps_.saved_messages_limit);
  }
}

namespace {

bool delivered_on(const store::DeliveryDetails& details, std::string_view channel) {
  for (const auto& [name, result] : details) {
    // Only the first entry for a channel counts; an absent channel or a result such as "failed:
    // ..." is not delivered.
    if (name == channel) return result == "delivered";
  }
  return false;
}

// Sets the channel's result, keeping the channel order of the details.
void record(store::DeliveryDetails& details, std::string channel, std::string result) {
  // The rank is the index in kOrder, and an unknown name ranks 3, after all known ones. Example:
  // adding desktop to [bot, saved_messages] inserts it before saved_messages, the first entry
  // ranked higher.
  static constexpr std::string_view kOrder[] = {"bot", "desktop", "saved_messages"};
  auto rank = [](std::string_view name) {
    return std::find(std::begin(kOrder), std::end(kOrder), name) - std::begin(kOrder);
  };
  for (auto& [name, value] : details) {
    if (name == channel) {
      value = std::move(result);
      return;
    }
  }
  auto at = std::find_if(details.begin(), details.end(),
                         [&](const auto& entry) { return rank(entry.first) > rank(channel); });
  details.emplace(at, std::move(channel), std::move(result));
}

}  // namespace

asio::awaitable<store::DeliveryDetails> AlertProcessor::deliver(std::int64_t chat_id,
                                                                std::int64_t message_id,
                                                                const Alert& alert,
                                                                store::DeliveryDetails details) {
  // Each result is stored as soon as it is known, the status staying "pending": after a crash
  // only the channels without a delivered result are tried again.
  auto note = [&](std::string channel, std::string result) {
    record(details, std::move(channel), std::move(result));
    store_.update_delivery(chat_id, message_id, "pending", details);
  };
  // Refreshed before the bot destination is read, so settings changed through another connection
  // apply to this delivery.
  refresh_store(co_await asio::this_coro::executor);
  BotDestination bot = bot_destination(store_);
  // A bot result delivered in an interrupted earlier run is not sent again; an unusable
  // destination records nothing for bot.
  if (bot.usable() && !delivered_on(details, "bot")) {
    try {
      co_await send_to_bot(bot, alert.text);
      note("bot", "delivered");
    } catch (const std::exception& error) {
      note("bot", failed(delivery_error_kind(error)));
      line(std::string("Não foi possível enviar o alerta pelo bot: ") + error.what());
    }
  }
  if (mode_uses_desktop(deps_.config.notification_mode) && !delivered_on(details, "desktop")) {
    // The desktop result reflects only whether the notification was queued and carries no error
    // kind.
    bool queued = desktop_notification(alert.title, alert.body, deps_.os, deps_.out);
    note("desktop", queued ? "delivered" : "failed");
  }
  if (mode_uses_saved_messages(deps_.config.notification_mode) &&
      !delivered_on(details, "saved_messages")) {
    try {
      co_await send_to_saved_messages(alert.text);
      note("saved_messages", "delivered");
    } catch (const std::exception& error) {
      note("saved_messages", failed(delivery_error_kind(error)));
      line(std::string("Não foi possível enviar para Mensagens Salvas: ") + error.what());
    }
  }
  co_return details;
}

asio::awaitable<std::string> AlertProcessor::deliver_occurrence(std::int64_t chat_id,
                                                                std::int64_t message_id,
                                                                const Alert& alert,
                                                                store::DeliveryDetails details) {
  const auto key = std::make_pair(chat_id, message_id);
  // A timer that never fires serves as an event: waiters wake when Finish cancels it.
  auto done = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                   asio::steady_timer::time_point::max());
  // Registered before the slot is awaited, so a second copy of the message waits even while this
  // one is still queued.
  in_flight_[key] = done;
  // Finish runs on every exit of this coroutine, including exceptions, so the entry is removed and
  // waiters are released.
  struct Finish {
    AlertProcessor* self;
    std::pair<std::int64_t, std::int64_t> key;
    std::shared_ptr<asio::steady_timer> done;
    ~Finish() {
      self->in_flight_.erase(key);
      done->cancel();
    }
  } finish{this, key, done};
  // The lease is held around the whole delivery, until this coroutine returns.
  DeliverySlots::Lease slot = co_await slots_.acquire();
  details = co_await deliver(chat_id, message_id, alert, std::move(details));
  std::string status = delivery_state(details);
  // The final status replaces "pending", and the error text is stored only when the status is not
  // "delivered".
  store_.update_delivery(chat_id, message_id, status, details,
                         status == "delivered" ? "" : "Falha no envio de alerta");
  co_return status;
}

asio::awaitable<bool> AlertProcessor::process_message(telegram::Message message) {
  const auto executor = co_await asio::this_coro::executor;
  refresh_store(executor);
  // An unselected chat neither alerts nor moves its checkpoint.
  if (!store_.selected(message.chat_id)) co_return false;
  const std::string keywords = store_.keyword_setting().value_or(deps_.config.keyword);
  const Accents accents = store_.keyword_ignore_accents() ? Accents::ignored : Accents::significant;
  auto keyword = find_keyword(message.text, keywords, accents);
  // Without a keyword, the message is only marked as read by moving the checkpoint.
  if (!keyword) {
    set_checkpoint(message.chat_id, message.date);
    schedule_flush(executor);
    co_return false;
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
  // Committed before the delivery starts: a crash during the delivery leaves a "pending" row
  // that the next start delivers again.
  store_.save_occurrence(occurrence);
  // Waits out any running delivery of the same message, then rereads its status, so a duplicate
  // arriving mid-delivery sees the final result instead of sending again.
  co_await wait_for_delivery_in_flight(message.chat_id, message.message_id);
  auto stored = store_.occurrence_delivery(message.chat_id, message.message_id);
  // Already delivered: only the checkpoint moves, and true still reports the keyword match.
  if (stored && stored->first == "delivered") {
    set_checkpoint(message.chat_id, message.date);
    schedule_flush(executor);
    co_return true;
  }
  // A delivery that an earlier run left unfinished goes on with the channels it had not
  // delivered yet; a finished one that failed somewhere is tried again on every channel.
  store::DeliveryDetails done;
  if (stored && stored->first == "pending") done = parse_delivery_details(stored->second);
  std::string status =
      co_await deliver_occurrence(message.chat_id, message.message_id, alert, std::move(done));
  // The checkpoint moves only after the delivery has ended.
  set_checkpoint(message.chat_id, message.date);
  schedule_flush(executor);
  line(console_line(status, delay, sender, message.text));
  co_return true;
}

namespace {

std::string stored_alert_text(const StoredAlert& stored) {
  auto link = stored.message_link;
  // A stored link takes precedence; otherwise one is rebuilt from the chat id, the message id and
  // the username.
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
  store_.refresh();
  BotDestination bot = bot_destination(store_);
  if (!bot.usable()) co_return;
  for (auto& stored : failed_bot_deliveries()) {
    std::string result = "delivered";
    try {
      co_await send_to_bot(bot, stored_alert_text(stored));
    } catch (const std::exception& error) {
      line(std::string("Nova tentativa do Bot ainda sem conexão: ") + error.what());
      result = failed(delivery_error_kind(error));
      // The Bot API refused this alert itself: it stays failed and the pass goes on. A transport
      // error, a rate limit or a server error concerns every alert alike.
      if (!permanent_bot_refusal(result)) co_return;
    }
    // Only the bot entry changes, and delivery_state recomputes the overall status from all
    // channels.
    for (auto& [channel, value] : stored.details) {
      if (channel == "bot") value = result;
    }
    store_.update_delivery(stored.chat_id, stored.message_id, delivery_state(stored.details),
                           stored.details);
    if (result == "delivered") {
      line("✅ Alerta pendente reenviado ao Bot: mensagem " + std::to_string(stored.message_id));
    }
  }
}

asio::awaitable<void> AlertProcessor::retry_failed_bot_loop() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // retries_stopped_ is checked before and after each wait, so setting it ends the loop at the
  // next wake-up.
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
  for (auto& stored : pending_deliveries()) {
    // A live or caught-up copy of the message may be delivering it already.
    co_await wait_for_delivery_in_flight(stored.chat_id, stored.message_id);
    auto current = store_.occurrence_delivery(stored.chat_id, stored.message_id);
    // Skipped when the awaited delivery finished it or the row no longer exists.
    if (!current || current->first != "pending") continue;
    Alert alert{stored_alert_text(stored), notification_title(stored.keyword),
                notification_body(stored.author, stored.message)};
    std::string status = co_await deliver_occurrence(stored.chat_id, stored.message_id, alert,
                                                     std::move(stored.details));
    line("🔁 Alerta interrompido entregue novamente: mensagem " + std::to_string(stored.message_id) +
         " (" + status + ")");
  }
}

}  // namespace tarvix::monitor
