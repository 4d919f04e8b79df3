// A scripted Telegram account for the monitor's unit tests: fixed account, dialogs and
// histories, recorded Saved Messages sends with optional failures, and a close that tests trigger.
#pragma once

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <map>

#include "telegram/telegram_client.h"

namespace tarvix::test {

// Answers every TelegramClient call from public fields that tests fill in before a run and read
// afterwards. Most coroutines finish at once; only delayed Saved Messages sends and wait_closed
// suspend.
class FakeTelegramClient final : public telegram::TelegramClient {
 public:
  telegram::Account account{42, std::nullopt, "5511987654321", "Ana", ""};
  std::vector<telegram::Dialog> dialog_list;
  std::map<std::int64_t, std::vector<telegram::Message>> histories;  // newest first
  // Holds only the last range asked for each chat, since every history call overwrites it.
  std::map<std::int64_t, telegram::HistoryRange> history_requests;
  std::vector<std::string> saved;  // texts sent to Saved Messages
  // Compared with saved.size() before appending, so a value of 2 makes the third send throw a 400
  // and leaves it unrecorded. It is then reset to -1, so at most one send fails.
  int fail_saved_at = -1;          // index of the send that fails (-1: none)
  std::chrono::milliseconds saved_delay{0};  // how long each Saved Messages send takes
  // saved_in_flight counts sends parked on the delay timer and most_saved_in_flight keeps its
  // peak, so tests can see how many sends overlapped. Both change only when saved_delay is
  // positive.
  int saved_in_flight = 0, most_saved_in_flight = 0;
  // The next history read of that chat fails with this error.
  std::map<std::int64_t, telegram::TelegramError> history_fails_once;
  bool alive = true;
  bool signed_in = true;
  int alive_checks = 0;
  telegram::MessageEvents events;

  asio::awaitable<void> connect() override { co_return; }
  telegram::Authorization authorization() const override {
    telegram::Authorization auth;
    // The code and password calls change nothing; they only report this step again.
    auth.step = signed_in ? telegram::AuthStep::ready : telegram::AuthStep::phone_number;
    return auth;
  }
  asio::awaitable<telegram::Authorization> request_code(std::string) override {
    co_return authorization();
  }
  asio::awaitable<telegram::Authorization> check_code(std::string) override {
    co_return authorization();
  }
  asio::awaitable<telegram::Authorization> check_password(std::string) override {
    co_return authorization();
  }
  asio::awaitable<telegram::Account> me() override { co_return account; }
  asio::awaitable<std::vector<telegram::Dialog>> dialogs() override { co_return dialog_list; }
  asio::awaitable<std::vector<telegram::Message>> history(std::int64_t chat_id,
                                                          telegram::HistoryRange range) override {
    // Recorded before any scripted failure, so tests see the request even when the read throws.
    history_requests[chat_id] = range;
    // A failure entry is used up: it is erased before throwing, so the next read of that chat
    // proceeds normally.
    if (auto fail = history_fails_once.find(chat_id); fail != history_fails_once.end()) {
      telegram::TelegramError error = fail->second;
      history_fails_once.erase(fail);
      throw error;
    }
    auto found = histories.find(chat_id);
    if (found == histories.end()) throw telegram::TelegramError(400, "CHAT_NOT_FOUND");
    std::vector<telegram::Message> kept;
    // Histories are newest first, so the walk stops at the limit or at the first message not
    // strictly newer than newer_than. Example: dates 30, 20, 10 with newer_than 20 and limit 5
    // return only 30.
    for (const auto& message : found->second) {
      if (static_cast<int>(kept.size()) >= range.limit) break;
      if (range.newer_than && message.date <= *range.newer_than) break;
      kept.push_back(message);
    }
    co_return kept;
  }
  void subscribe(telegram::MessageEvents e) override { events = std::move(e); }
  asio::awaitable<void> check_alive(telegram::Duration) override {
    // Counts every call, including one that then throws.
    ++alive_checks;
    if (!alive) throw telegram::TelegramError(500, "Connection lost");
    co_return;
  }
  asio::awaitable<void> send_to_saved_messages(std::string text, telegram::Duration) override {
    if (static_cast<int>(saved.size()) == fail_saved_at) {
      fail_saved_at = -1;
      throw telegram::TelegramError(400, "MESSAGE_TOO_LONG");
    }
    if (saved_delay.count() > 0) {
      most_saved_in_flight = std::max(most_saved_in_flight, ++saved_in_flight);
      // The timer runs on the caller's executor, so sends overlap only when the caller starts them
      // concurrently.
      asio::steady_timer wait(co_await asio::this_coro::executor, saved_delay);
      co_await wait.async_wait(asio::use_awaitable);
      --saved_in_flight;
    }
    // Only sends that did not throw are appended, in the order they finish.
    saved.push_back(std::move(text));
  }
  asio::awaitable<void> wait_closed() override {
    // Each call builds a new timer in place of any earlier one.
    closed_timer_.emplace(co_await asio::this_coro::executor);
    // With an expiry at the maximum time point, the wait ends only through cancel in
    // end_connection.
    closed_timer_->expires_at(asio::steady_timer::time_point::max());
    try {
      // With use_awaitable, cancellation arrives as a system_error; catching it lets wait_closed
      // return normally.
      co_await closed_timer_->async_wait(asio::use_awaitable);
    } catch (const asio::system_error&) {
    }
  }
  asio::awaitable<void> close() override {
    // Only sets the flag; it does not end a pending wait_closed.
    closed = true;
    co_return;
  }

  // Ends wait_closed as a lost connection would.
  void end_connection() {
    // Does nothing before wait_closed has created the timer, so an early call does not end a later
    // wait.
    if (closed_timer_) closed_timer_->cancel();
  }
  bool closed = false;

 private:
  std::optional<asio::steady_timer> closed_timer_;
};

}  // namespace tarvix::test
