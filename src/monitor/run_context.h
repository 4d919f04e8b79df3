// What one monitoring run depends on and shares between its tasks, so the whole run can be
// driven by a scripted client in tests. Used on the run's event loop only.
#pragma once

#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>

#include "monitor/alert_processor.h"
#include "monitor/monitor_config.h"
#include "telegram/telegram_client.h"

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
  // Wait before a chat whose history could not be read is tried again, when Telegram names none.
  std::chrono::milliseconds catch_up_retry = std::chrono::seconds(30);
  // Cancel the background tasks; they live as long as the event loop runs.
  asio::cancellation_signal retry_cancel;
  asio::cancellation_signal heartbeat_cancel;
  bool stopping = false;

  // Catch-up work waiting for the background catch-up task.
  std::map<std::int64_t, std::chrono::steady_clock::time_point> catch_up_due;  // chats to retry
  bool offline = false;                         // the connection was lost and has not come back yet
  bool catch_up_everything = false;             // it came back: every selected chat again
  asio::steady_timer* catch_up_wake = nullptr;  // the task's timer while it waits
};

}  // namespace tarvix::monitor
