#include "engine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "td_objects.h"

namespace fake_td {
namespace {

// An inbox is read again at least this often even when no change was reported.
constexpr auto kInboxRecheck = std::chrono::seconds(1);
// Inbox lines wait in the file while this many events are not yet received, as messages wait on
// the network for a client that is behind: a burst then holds bounded memory here.
constexpr size_t kEventsBeforeInboxPause = 512;
constexpr size_t kInboxBatch = 256;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The key of a scenario's world: the same file, unchanged, with the same inbox shares one.
std::string world_key(const std::string& scenario_path, const std::string& inbox_path) {
  std::string key = scenario_path + '\n' + inbox_path;
  if (scenario_path.empty()) return key;
  const auto file = std::filesystem::u8path(scenario_path);
  std::error_code time_error, size_error;
  const auto modified = std::filesystem::last_write_time(file, time_error);
  const auto size = std::filesystem::file_size(file, size_error);
  if (!time_error && !size_error) {
    key += '\n' + std::to_string(modified.time_since_epoch().count()) + '/' + std::to_string(size);
  }
  return key;
}

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Parses a request as TDLib does, or gives the error it would answer.
json parse_request(std::string_view text, json& error) {
  json request = json::parse(text, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    error = error_object(400, "Failed to parse request as JSON object: not a JSON object");
    return nullptr;
  }
  if (!request.contains("@type") || !request["@type"].is_string()) {
    error = error_object(400,
                         "Failed to parse JSON object as TDLib request: Can't find field "
                         "\"@type\"");
    if (request.contains("@extra")) error["@extra"] = request["@extra"];
    return nullptr;
  }
  return request;
}

}  // namespace

Engine& Engine::instance() {
  static Engine* engine = new Engine;
  return *engine;
}

Engine::Engine() {
  timer_ = std::thread([this] { timer_loop(); });
  timer_.detach();
  inbox_reader_ = std::thread([this] { inbox_loop(); });
  inbox_reader_.detach();
}

std::shared_ptr<World> Engine::world_for_environment() {
  const std::string scenario_path = environment("TARVIX_FAKE_TD_SCENARIO");
  const std::string inbox_path = environment("TARVIX_FAKE_TD_INBOX");
  std::shared_ptr<World>& world = worlds_[world_key(scenario_path, inbox_path)];
  if (!world) {
    Scenario scenario = load_scenario(scenario_path);
    if (!scenario.error.empty()) {
      std::fprintf(stderr, "fake TDLib: bad scenario %s: %s\n", scenario_path.c_str(),
                   scenario.error.c_str());
    }
    world = std::make_shared<World>(std::move(scenario), inbox_path);
  }
  return world;
}

int Engine::create_client() {
  std::lock_guard lock(mutex_);
  const int id = ++last_client_id_;
  clients_[id] = std::make_unique<FakeClient>(id, world_for_environment(), *this,
                                              environment("TARVIX_FAKE_TD_RECORD"));
  return id;
}

void Engine::send(int client_id, std::string_view text) {
  std::lock_guard lock(mutex_);
  json error;
  const json request = parse_request(text, error);
  const auto client = clients_.find(client_id);
  if (client == clients_.end()) {
    json aborted = error_object(500, "Request aborted");
    if (request.is_object() && request.contains("@extra")) aborted["@extra"] = request["@extra"];
    emit(client_id, std::move(aborted));
    return;
  }
  if (request.is_null()) {
    emit(client_id, std::move(error));
    return;
  }
  try {
    client->second->handle(request);
  } catch (const std::exception& failure) {
    // A request the fake cannot read (a field of the wrong type) answers like a parse error.
    json answer = error_object(400, std::string("Fake TDLib: ") + failure.what());
    if (request.contains("@extra")) answer["@extra"] = request["@extra"];
    emit(client_id, std::move(answer));
  }
}

const char* Engine::receive(double timeout_seconds) {
  std::unique_lock lock(mutex_);
  const auto timeout = std::chrono::duration<double>(timeout_seconds > 0 ? timeout_seconds : 0);
  if (!events_ready_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return nullptr;
  last_event_ = std::move(events_.front());
  events_.pop_front();
  if (events_.size() < kEventsBeforeInboxPause) events_taken_.notify_one();
  return last_event_.c_str();
}

std::string Engine::execute(std::string_view text) {
  json error;
  const json request = parse_request(text, error);
  if (request.is_null()) return dump(error);
  const std::string type = request["@type"].get<std::string>();
  json answer;
  if (type == "setLogVerbosityLevel" || type == "setLogStream") {
    answer = ok_object();
  } else if (type == "getLogVerbosityLevel") {
    answer = {{"@type", "logVerbosityLevel"}, {"verbosity_level", 1}};
  } else if (type == "getOption" && request.value("name", json()) == "version") {
    answer = string_option("1.8.67");
  } else {
    answer = error_object(400, "The method can't be executed synchronously");
  }
  if (request.contains("@extra")) answer["@extra"] = request["@extra"];
  return dump(answer);
}

void Engine::emit(int client_id, json event) {
  event["@client_id"] = client_id;
  events_.push_back(dump(event));
  events_ready_.notify_one();
}

void Engine::emit_serialized(int client_id, std::string open_event) {
  open_event += ",\"@client_id\":" + std::to_string(client_id) + "}";
  events_.push_back(std::move(open_event));
  events_ready_.notify_one();
}

void Engine::schedule(int delay_ms, std::function<void()> task) {
  tasks_.emplace(Clock::now() + std::chrono::milliseconds(delay_ms), std::move(task));
  timer_wakeup_.notify_one();
}

void Engine::record(const std::string& path, const json& line) { records_.append(path, line); }

// The inbox is watched from the moment the first client of the process has its session open,
// so control lines (connection, liveness) work during a login too. Lines present by then are
// history, like messages that arrived while nobody was connected.
void Engine::on_client_started(World& world) {
  if (world.inbox || world.inbox_path.empty()) return;
  world.inbox.emplace(world.inbox_path);
  inbox_watch_.add(world.inbox_path);
  for (const std::string& line : world.inbox->read_new_lines()) apply_line(world, line, false);
}

// The scripted live events count from the first client that reaches Ready, so their timing is
// relative to a working session; that client also gets the missed messages replayed.
void Engine::on_client_ready(FakeClient& client) {
  World& world = client.world();
  if (world.live_started) return;
  world.live_started = true;
  for (const auto& [chat_id, message_id] : world.missed_messages) {
    if (const StoredMessage* message = world.find_message(chat_id, message_id)) {
      client.deliver_new_message(*message);
    }
  }
  world.missed_messages.clear();
  for (const LiveEvent& event : world.scenario().live) {
    json copy = event.event;
    World* target = &world;
    schedule(event.after_ms, [this, target, copy] { apply_event(*target, copy, true); });
  }
}

std::vector<FakeClient*> Engine::clients_of(const World& world) {
  std::vector<FakeClient*> found;
  for (const auto& [id, client] : clients_) {
    if (&client->world() == &world && client->open()) found.push_back(client.get());
  }
  return found;
}

void Engine::apply_line(World& world, const std::string& line, bool live) {
  const json event = json::parse(line, nullptr, false);
  if (event.is_discarded()) {
    std::fprintf(stderr, "fake TDLib: inbox line is not JSON: %s\n", line.c_str());
    return;
  }
  apply_event(world, event, live);
}

// Outside the live phase only the stored history and the server's state change: nobody is
// listening yet.
void Engine::apply_event(World& world, const json& event, bool live) {
  try {
    if (event.contains("new_message")) {
      const json& spec = event["new_message"];
      const StoredMessage& message = world.add_message(spec, int_field(spec, "chat_id"));
      // A dropped message reaches the history only, as the updates TDLib does not replay after a
      // long time offline.
      const bool dropped = spec.contains("dropped") && spec["dropped"] == true;
      if (live && !dropped) {
        for (FakeClient* client : clients_of(world)) client->deliver_new_message(message);
      }
    } else if (event.contains("edit_message")) {
      const json& spec = event["edit_message"];
      const StoredMessage* message = world.edit_message(spec);
      if (!message) {
        std::fprintf(stderr, "fake TDLib: edit of an unknown message: %s\n", dump(spec).c_str());
        return;
      }
      const bool content_only = spec.contains("content_only") && spec["content_only"] == true;
      if (live) {
        for (FakeClient* client : clients_of(world)) client->deliver_edit(*message, content_only);
      }
    } else if (event.contains("liveness")) {
      world.liveness = Liveness::parse(event["liveness"]);
    } else if (event.contains("connection")) {
      world.connection = event["connection"].get<std::string>();
      connection_state_update(world.connection);  // rejects an unknown state before it spreads
      for (FakeClient* client : clients_of(world)) client->set_connection(world.connection);
    } else if (event.contains("revoke_session")) {
      for (FakeClient* client : clients_of(world)) client->revoke_session();
    } else {
      std::fprintf(stderr, "fake TDLib: unknown event: %s\n", dump(event).c_str());
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "fake TDLib: bad event %s: %s\n", dump(event).c_str(), failure.what());
  }
}

void Engine::run_due_tasks() {
  while (!tasks_.empty() && tasks_.begin()->first <= Clock::now()) {
    std::function<void()> task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    try {
      task();
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "fake TDLib: delayed work failed: %s\n", failure.what());
    }
  }
}

// Only worlds with an open client are watched: a finished scenario costs nothing. Lines are
// applied in bounded batches so that a burst does not hold the lock against td_send for long.
bool Engine::poll_inboxes() {
  bool more = false;
  for (const auto& [key, world] : worlds_) {
    if (!world->inbox || clients_of(*world).empty()) continue;
    for (std::string& line : world->inbox->read_new_lines()) {
      world->inbox_backlog.push_back(std::move(line));
    }
    for (size_t i = 0; i < kInboxBatch && !world->inbox_backlog.empty(); ++i) {
      apply_line(*world, world->inbox_backlog.front(), true);
      world->inbox_backlog.pop_front();
    }
    more = more || !world->inbox_backlog.empty();
  }
  return more;
}

void Engine::timer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    run_due_tasks();
    if (tasks_.empty()) {
      timer_wakeup_.wait(lock);
    } else {
      timer_wakeup_.wait_until(lock, tasks_.begin()->first);
    }
  }
}

// Sleeps until an inbox is written to, then applies what it holds in batches, letting td_send
// and td_receive in between.
void Engine::inbox_loop() {
  for (;;) {
    std::unique_lock lock(mutex_);
    events_taken_.wait(lock, [this] { return events_.size() < kEventsBeforeInboxPause; });
    const bool more = poll_inboxes();
    lock.unlock();
    if (more) {
      std::this_thread::yield();
    } else {
      inbox_watch_.wait(kInboxRecheck);
    }
  }
}

}  // namespace fake_td
