// The catch-up: the messages of the selected chats that arrived while the monitor was stopped or
// without a connection, read from each chat's history and processed like live ones.
//
// A chat's checkpoint is held from the start of its catch-up until the catch-up has read and
// processed everything newer than the checkpoint, so a live message can never move it past
// messages still unread. The catch-up starts at the checkpoint's own second: messages of that
// second may have come after the last one processed, and processing a message twice is harmless.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <set>
#include <string>

#include "monitor/run_context.h"

namespace tarvix::monitor {

// Why messages were missed, as the summary event names it.
enum class AwayReason { stopped, disconnected };

struct CatchUpTally {
  std::int64_t messages = 0;  // messages read from the histories and processed
  std::int64_t chats = 0;     // chats whose catch-up completed
  std::int64_t alerts = 0;    // of those messages, the ones holding a keyword
};

// "Recuperadas 1.234 mensagens de 12 grupos enquanto o monitor estava parado; 3 alertas."
std::string away_summary(const CatchUpTally& tally, AwayReason reason);

// Catches up every selected chat once, in turn. A chat whose history cannot be read keeps its
// checkpoint held and is left to keep_caught_up, after the wait Telegram asks for. Records the
// summary as a "monitor" system event (after a reconnection only when something was recovered).
asio::awaitable<void> catch_up(RunContext& run, AwayReason reason = AwayReason::stopped);

// Holds the checkpoints of every selected chat until their next catch-up; called when the
// connection is lost, since the updates TDLib fetches back after it may skip messages.
void hold_selected_checkpoints(RunContext& run);

// Runs until the run stops: retries the chats whose catch-up failed when they are due, and
// catches up every selected chat again after the connection came back.
asio::awaitable<void> keep_caught_up(RunContext& run);

// Wakes keep_caught_up for new work (or to end).
void wake_catch_up(RunContext& run);

}  // namespace tarvix::monitor
