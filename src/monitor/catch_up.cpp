/*
 * Reads each selected chat's history from its checkpoint and feeds the messages to the run's alert
 * processor, holding the chat's checkpoint until the chat is done. catch_up makes one pass over
 * every selected chat and records a summary event. keep_caught_up loops on a timer until
 * run.stopping: it makes a full pass when run.catch_up_everything is set, and otherwise retries
 * the chats whose time in run.catch_up_due has passed.
 */
#include "monitor/catch_up.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>
#include <iostream>
#include <optional>
#include <vector>

#include "common/iso_time.h"
#include "monitor/output.h"
#include "store/chats.h"
#include "store/occurrences.h"
#include "store/settings.h"
#include "store/system_events.h"

namespace tarvix::monitor {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kCatchUpLimit = 2000;
// A chat with no readable checkpoint is read back only this far before the pass's start.
constexpr auto kCatchUpFallback = std::chrono::hours(12);

// Whole numbers as Brazilians write them: "1.234.567".
std::string br_count(std::int64_t value) {
  // A dot goes before each digit with a multiple of three digits to its right, so 1234567 gets
  // dots before the 2 and the 5, giving 1.234.567; the sign is added back after grouping.
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
    grouped += digits[i];
  }
  return value < 0 ? "-" + grouped : grouped;
}

std::string counted(std::int64_t count, const std::string& one, const std::string& many) {
  return br_count(count) + " " + (count == 1 ? one : many);
}

// The checkpoint of a chat: its setting, else its latest stored send time; nothing when neither
// gives a readable time.
std::optional<common::TimePoint> checkpoint_of(std::int64_t chat_id) {
  std::string text = store::get_setting(store::keys::last_message_scan_at(chat_id));
  if (text.empty()) text = store::latest_message_date(chat_id).value_or("");
  if (text.empty()) return std::nullopt;
  return common::parse_iso(text);
}

// How long to wait before reading the chat's history again after this failure.
std::chrono::milliseconds retry_wait(const std::exception& error, const RunContext& run) {
  if (const auto* telegram = dynamic_cast<const telegram::TelegramError*>(&error)) {
    // A flood wait from Telegram sets the wait exactly; any other failure waits the run's
    // configured retry period.
    if (auto seconds = telegram->flood_wait_seconds()) return std::chrono::seconds(*seconds);
  }
  return run.catch_up_retry;
}

// Catches up one chat; true when every message newer than its checkpoint was processed.
asio::awaitable<bool> catch_up_chat(RunContext& run, std::int64_t chat_id,
                                    common::TimePoint scan_start, CatchUpTally& tally) {
  // The bound then sits one second below the checkpoint's whole second: 1000.4 s gives newer_than
  // 999, so messages stamped 1000 are read again.
  common::TimePoint checkpoint = checkpoint_of(chat_id).value_or(
      scan_start - std::chrono::duration_cast<std::chrono::microseconds>(kCatchUpFallback));
  // Messages carry whole seconds: the checkpoint's own second is read again.
  auto newer_than = static_cast<std::int64_t>(std::floor(common::epoch_seconds(checkpoint))) - 1;
  std::vector<telegram::Message> messages;
  try {
    messages = co_await run.client.history(chat_id, {kCatchUpLimit, newer_than});
  } catch (const std::exception& error) {
    // A chat that cannot be read now (flood wait, time-out, no access) must not hold back the
    // others; it is tried again later in this run.
    write_line(run.out, "Não foi possível ler o histórico do grupo " + std::to_string(chat_id) +
                            ": " + error.what());
    // The checkpoint stays held; keep_caught_up retries this chat once this time passes.
    run.catch_up_due[chat_id] = SteadyClock::now() + retry_wait(error, run);
    co_return false;
  }
  // Walked in reverse of the order history returns them. A message that throws is logged and
  // skipped, and the chat still counts as caught up.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    try {
      if (co_await run.processor.process_message(*it)) ++tally.alerts;
    } catch (const std::exception& error) {
      write_line(std::cerr, "Erro ao processar a mensagem " + std::to_string(it->message_id) +
                                ": " + error.what());
    }
  }
  tally.messages += static_cast<std::int64_t>(messages.size());
  ++tally.chats;
  // Releasing lets live messages move the checkpoint again. The checkpoint then moves to the
  // pass's start, an instant taken before any history was read.
  run.processor.release_checkpoint(chat_id);
  run.processor.advance_checkpoint(chat_id, scan_start);
  co_return true;
}

asio::awaitable<void> catch_up_chats(RunContext& run, const std::set<std::int64_t>& chats,
                                     CatchUpTally& tally) {
  const common::TimePoint scan_start = common::now();
  for (std::int64_t chat_id : chats) {
    // A stop ends the pass between chats; the chats not reached keep their checkpoints held.
    if (run.stopping) break;
    co_await catch_up_chat(run, chat_id, scan_start, tally);
  }
}

void record_summary(const CatchUpTally& tally, AwayReason reason) {
  try {
    // A failure to record is only logged and never ends the pass.
    store::log_system_event("monitor", away_summary(tally, reason));
  } catch (const std::exception& error) {
    write_line(std::cerr, std::string("Erro ao registrar a recuperação: ") + error.what());
  }
}

}  // namespace

std::string away_summary(const CatchUpTally& tally, AwayReason reason) {
  // With one message the verb is singular too: "Recuperada 1 mensagem de 1 grupo ...".
  return std::string(tally.messages == 1 ? "Recuperada " : "Recuperadas ") +
         counted(tally.messages, "mensagem", "mensagens") + " de " +
         counted(tally.chats, "grupo", "grupos") +
         (reason == AwayReason::stopped ? " enquanto o monitor estava parado; "
                                        : " enquanto o monitor estava sem conexão; ") +
         counted(tally.alerts, "alerta", "alertas") + ".";
}

void hold_selected_checkpoints(RunContext& run) {
  for (std::int64_t chat_id : store::selected_chat_ids()) run.processor.hold_checkpoint(chat_id);
}

asio::awaitable<void> catch_up(RunContext& run, AwayReason reason) {
  std::set<std::int64_t> chats = store::selected_chat_ids();
  // Every selected chat is held before any is read. Its pending retry is dropped because this pass
  // covers it.
  for (std::int64_t chat_id : chats) {
    run.processor.hold_checkpoint(chat_id);
    run.catch_up_due.erase(chat_id);
  }
  CatchUpTally tally;
  co_await catch_up_chats(run, chats, tally);
  if (reason == AwayReason::stopped || tally.messages > 0) record_summary(tally, reason);
}

void wake_catch_up(RunContext& run) {
  if (run.catch_up_wake) run.catch_up_wake->cancel();
}

asio::awaitable<void> keep_caught_up(RunContext& run) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Published so wake_catch_up can cancel this timer; cleared on exit, before the timer is
  // destroyed.
  run.catch_up_wake = &timer;
  while (!run.stopping) {
    try {
      // A full pass after a reconnection goes before any due retries; continue re-checks stopping
      // before the next round.
      if (run.catch_up_everything) {
        run.catch_up_everything = false;
        co_await catch_up(run, AwayReason::disconnected);
        continue;
      }
      std::set<std::int64_t> due;
      auto next = SteadyClock::time_point::max();
      const auto now = SteadyClock::now();
      // Due chats are taken out of the map. For the rest, next keeps the earliest due time, or the
      // largest time point when none remain, so the wait then lasts until a wake-up.
      for (auto it = run.catch_up_due.begin(); it != run.catch_up_due.end();) {
        if (it->second <= now) {
          due.insert(it->first);
          it = run.catch_up_due.erase(it);
        } else {
          next = std::min(next, it->second);
          ++it;
        }
      }
      if (!due.empty()) {
        CatchUpTally tally;
        co_await catch_up_chats(run, due, tally);
        // Retries log their summary as "stopped", and only when they recovered something.
        if (tally.messages > 0) record_summary(tally, AwayReason::stopped);
        continue;
      }
      timer.expires_at(next);
      std::error_code woken;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    } catch (const std::exception& error) {
      // A database error in one round must not end the catch-up for the rest of the run.
      write_line(std::cerr, std::string("Erro na recuperação de mensagens: ") + error.what());
    }
  }
  run.catch_up_wake = nullptr;
}

}  // namespace tarvix::monitor
