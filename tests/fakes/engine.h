// The process-wide heart of the fake, as libtdjson keeps one for all its clients: the clients,
// the single queue that td_receive drains, a timer thread for delayed work, and a thread that
// applies inbox lines as they are written. One mutex guards everything; clients run only under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_client.h"
#include "inbox_watch.h"
#include "record_sink.h"

namespace fake_td {

class Engine final : public ClientHost {
 public:
  // The engine is never destroyed: clients may still be in use while the process exits.
  static Engine& instance();

  int create_client();
  void send(int client_id, std::string_view request);
  const char* receive(double timeout_seconds);
  std::string execute(std::string_view request);

  // ClientHost
  void emit(int client_id, json event) override;
  void emit_serialized(int client_id, std::string open_event) override;
  void schedule(int delay_ms, std::function<void()> task) override;
  void record(const std::string& path, const json& line) override;
  void on_client_started(World& world) override;
  void on_client_ready(FakeClient& client) override;

 private:
  using Clock = std::chrono::steady_clock;

  Engine();
  std::shared_ptr<World> world_for_environment();
  void timer_loop();
  void inbox_loop();
  void run_due_tasks();
  // Applies a bounded batch of inbox lines; true when lines are still waiting.
  bool poll_inboxes();
  void apply_event(World& world, const json& event, bool live);
  void apply_line(World& world, const std::string& line, bool live);
  std::vector<FakeClient*> clients_of(const World& world);

  std::mutex mutex_;
  std::condition_variable events_ready_;
  std::condition_variable timer_wakeup_;
  std::condition_variable events_taken_;  // the queue has room for inbox lines again
  std::deque<std::string> events_;
  std::string last_event_;  // what the last td_receive returned; valid until the next call

  std::map<int, std::unique_ptr<FakeClient>> clients_;
  int last_client_id_ = 0;
  std::map<std::string, std::shared_ptr<World>> worlds_;  // by scenario file, state and inbox
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  RecordSink records_;
  InboxWatch inbox_watch_;
  std::thread timer_;
  std::thread inbox_reader_;
};

}  // namespace fake_td
