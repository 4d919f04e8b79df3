// Waits for inbox files to change, so the fake reads an inbox when a test appends to it instead
// of polling it. On Linux the kernel reports the writes (inotify); elsewhere a wait is a short
// sleep, which amounts to polling.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace fake_td {

class InboxWatch {
 public:
  InboxWatch();
  ~InboxWatch();
  InboxWatch(const InboxWatch&) = delete;
  InboxWatch& operator=(const InboxWatch&) = delete;

  // Watches one more file; it may not exist yet. Safe while another thread waits.
  void add(const std::string& path);
  // Returns when a watched file may have changed or `limit` passed.
  void wait(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fake_td
