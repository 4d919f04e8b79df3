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

#include "monitor/catch_up.h"
#include "monitor/run_context.h"

namespace tarvix::monitor {

// The role's entry point; `args` is the argument list without the role switch. Returns the exit
// status (1 for an orderly stop, 2 for a usage error).
int main(const std::vector<std::string>& args);

// Connects, checks the authorization, lists or monitors, and disconnects in every case.
asio::awaitable<void> run_authorized(RunContext& run, bool list_only);

asio::awaitable<void> list_groups(RunContext& run);
asio::awaitable<void> run_monitor(RunContext& run);
asio::awaitable<void> report_connection(RunContext& run);

// The label of the connected account: "@user", or "+" with the phone's digits, all but the last
// four replaced by "*".
std::string account_label(const telegram::Account& account);

// Writes the account's dialogs into `chats` in one short transaction (selection kept), then
// selects `target_chat_id` when nothing is selected yet.
void sync_groups(const std::vector<telegram::Dialog>& dialogs,
                 std::optional<std::int64_t> target_chat_id);

}  // namespace tarvix::monitor
