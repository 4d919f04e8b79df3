// The monitor role: a single instance that holds the Telegram connection, keeps the group list
// current, catches up on missed messages, processes live ones and reports its heartbeat.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/alert_processor.h"
#include "telegram/telegram_client.h"
#include "monitor/monitor_config.h"

namespace tarvix::monitor {

// Everything a run depends on, so the whole run can be driven by a scripted client in tests.
struct RunContext {
  RunContext(telegram::TelegramClient& c, const Config& cfg, AlertProcessor& p, std::ostream& o)
      : client(c), config(cfg), processor(p), out(o) {}
  telegram::TelegramClient& client;
  const Config& config;
  AlertProcessor& processor;
  std::ostream& out;
  std::chrono::milliseconds heartbeat_period = std::chrono::seconds(10);
  std::chrono::milliseconds heartbeat_limit = std::chrono::seconds(5);
  // Cancel the background tasks; they live as long as the event loop runs.
  asio::cancellation_signal retry_cancel;
  asio::cancellation_signal heartbeat_cancel;
  bool stopping = false;
};

// The role's entry point; `args` is the argument list without the role switch. Returns the exit
// status (1 for an orderly stop, 2 for a usage error).
int main(const std::vector<std::string>& args);

// Connects, checks the authorization, lists or monitors, and disconnects in every case.
asio::awaitable<void> run_authorized(RunContext& run, bool list_only);

asio::awaitable<void> list_groups(RunContext& run);
asio::awaitable<void> run_monitor(RunContext& run);
asio::awaitable<void> catch_up(RunContext& run);
asio::awaitable<void> report_connection(RunContext& run);

// The label of the connected account: "@user", or "+" with the phone's digits, all but the last
// four replaced by "*".
std::string account_label(const telegram::Account& account);

// Writes the account's dialogs into `chats` in one short transaction (selection kept), then
// selects `target_chat_id` when nothing is selected yet.
void sync_groups(const std::vector<telegram::Dialog>& dialogs,
                 std::optional<std::int64_t> target_chat_id);

}  // namespace tarvix::monitor
