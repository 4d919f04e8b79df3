#include "telegram/td_client.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/path_text.h"
#include "platform/background_thread.h"
#include "platform/environment.h"
#include "platform/shared_library.h"
#include "runtime/app_paths.h"
#include "tarvix/build_settings.h"
#include "telegram/td_text_reader.h"

// The entry points of libtdjson, declared here so that no TDLib header is needed.
extern "C" {
using td_create_client_id_fn = int (*)();
using td_send_fn = void (*)(int client_id, const char* request);
using td_receive_fn = const char* (*)(double timeout);
using td_execute_fn = const char* (*)(const char* request);
}

namespace tarvix::telegram {
namespace {

using Clock = std::chrono::steady_clock;

// How long one td_receive waits; also the granularity of the request time limits.
constexpr double kReceiveSeconds = 0.1;
constexpr auto kExpiryPeriod = std::chrono::milliseconds(100);
constexpr const char* kClosed = "authorizationStateClosed";

std::string json_string(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::exception_ptr error_from(const Json& answer) {
  int code = 0;
  if (auto it = answer.find("code"); it != answer.end() && it->is_number_integer()) {
    code = it->get<int>();
  }
  return std::make_exception_ptr(TelegramError(code, json_string(answer, "message")));
}

std::exception_ptr aborted_error() {
  return std::make_exception_ptr(TelegramError(500, "Request aborted"));
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<int> leading_number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors

TelegramError::TelegramError(int code, std::string message)
    : std::runtime_error(message), code_(code), message_(std::move(message)) {}

std::optional<int> TelegramError::flood_wait_seconds() const {
  constexpr std::string_view kRetryAfter = "Too Many Requests: retry after ";
  constexpr std::string_view kFloodWait = "FLOOD_WAIT_";
  if (starts_with(message_, kRetryAfter)) {
    return leading_number(std::string_view(message_).substr(kRetryAfter.size()));
  }
  if (starts_with(message_, kFloodWait)) {
    return leading_number(std::string_view(message_).substr(kFloodWait.size()));
  }
  return std::nullopt;
}

bool TelegramError::session_store_locked() const {
  return starts_with(message_, "Can't lock file");
}

std::string TelegramError::kind() const {
  if (timed_out()) return "TIMEOUT";
  if (flood_wait_seconds()) return "FLOOD_WAIT";
  bool name = !message_.empty();
  for (char c : message_) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) name = false;
  }
  return name ? message_ : "TDLIB_" + std::to_string(code_);
}

TelegramTimeoutError::TelegramTimeoutError(const std::string& method)
    : TelegramError(0, "Sem resposta do Telegram dentro do tempo limite (" + method + ")") {}

const Json& Reply::get() const {
  if (error) std::rethrow_exception(error);
  return value;
}

std::filesystem::path tdjson_path() {
  auto configured = platform::get_env("TARVIX_TDJSON_PATH");
  if (configured && !configured->empty()) return common::path_from_utf8(*configured);
  if (build::INSTALLED_BUILD) return runtime::resource_dir() / build::TDJSON_FILE;
  return common::path_from_utf8(build::BUILD_RESOURCE_DIR) / build::TDJSON_FILE;
}

// ---------------------------------------------------------------------------------------------
// One client's requests, handlers and authorization state. Shared by the TdClient and the
// runtime's receive thread.

class TdClient::State {
 public:
  State(int id, UpdateHandler on_update, TextUpdateHandler on_text)
      : id_(id), on_update_(std::move(on_update)), on_text_(std::move(on_text)) {}

  int id() const { return id_; }

  // Takes the handler and returns true, or leaves it and returns false when the client is closed.
  bool add_pending(std::uint64_t extra, const std::string& method, Duration limit,
                   ReplyHandler& handler) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.emplace(extra, Pending{method, Clock::now() + limit, std::move(handler)});
    return true;
  }

  // Runs on the receive thread with one event of this client. A new authorization state is
  // recorded (and waiters woken) only after the handlers ran, so that once close() has seen
  // authorizationStateClosed no handler of this client runs any more.
  void deliver(Json event) {
    if (auto extra = event.find("@extra"); extra != event.end()) {
      const Json id = std::move(*extra);
      event.erase("@extra");
      deliver_answer(id, std::move(event));
      return;
    }
    call_guarded([&] {
      if (on_update_) on_update_(event);
    });
    if (json_string(event, "@type") != "updateAuthorizationState") return;
    record_authorization(event["authorization_state"]);
  }

  // Offers an update's text to the text handler; true when it took the update.
  bool take_text(std::string_view text) {
    if (!on_text_) return false;
    bool taken = false;
    call_guarded([&] { taken = on_text_(text); });
    return taken;
  }

  // Answers every request whose time limit has passed with a time-out.
  void expire(Clock::time_point now) {
    std::vector<std::pair<std::string, ReplyHandler>> expired;
    {
      std::lock_guard lock(mutex_);
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.deadline <= now) {
          expired.emplace_back(it->second.method, std::move(it->second.handler));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& [method, handler] : expired) {
      call_guarded([&] {
        handler(Reply{{}, std::make_exception_ptr(TelegramTimeoutError(method))});
      });
    }
  }

  // Gives up on the client without its Closed report (close timed out, process ends).
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    fail_all_pending();
  }

  std::string authorization_name() const {
    std::lock_guard lock(mutex_);
    return authorization_name_;
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  Json wait_authorization(const std::function<bool(const std::string&)>& accept, Duration limit) {
    std::unique_lock lock(mutex_);
    bool reached = changed_.wait_for(lock, limit, [&] {
      return closed_ || (!authorization_name_.empty() && accept(authorization_name_));
    });
    if (!reached) throw TelegramTimeoutError("updateAuthorizationState");
    return authorization_;
  }

 private:
  struct Pending {
    std::string method;
    Clock::time_point deadline;
    ReplyHandler handler;
  };

  // The answer moves on to its handler whole: a history page is too large to copy.
  void deliver_answer(const Json& extra, Json answer) {
    if (!extra.is_number_unsigned()) return;
    ReplyHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(extra.get<std::uint64_t>());
      if (it == pending_.end()) return;  // answered after its time limit: dropped
      handler = std::move(it->second.handler);
      pending_.erase(it);
    }
    Reply reply;
    if (json_string(answer, "@type") == "error") {
      reply.error = error_from(answer);
    } else {
      reply.value = std::move(answer);
    }
    call_guarded([&] { handler(std::move(reply)); });
  }

  void record_authorization(const Json& state) {
    std::string name = json_string(state, "@type");
    {
      std::lock_guard lock(mutex_);
      authorization_ = state;
      authorization_name_ = name;
      if (name == kClosed) closed_ = true;
    }
    // TDLib has aborted every request before Closed; nothing new can be added now.
    if (name == kClosed) fail_all_pending();
    changed_.notify_all();
  }

  void fail_all_pending() {
    std::map<std::uint64_t, Pending> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(pending_);
    }
    for (auto& [extra, pending] : left) {
      call_guarded([&] { pending.handler(Reply{{}, aborted_error()}); });
    }
  }

  // A handler that throws breaks its own contract; the receive thread must survive it.
  template <class Call>
  void call_guarded(Call&& call) {
    try {
      call();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "Erro ao tratar evento do Telegram: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "Erro ao tratar evento do Telegram.\n");
    }
  }

  const int id_;
  const UpdateHandler on_update_;
  const TextUpdateHandler on_text_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Pending> pending_;
  Json authorization_;
  std::string authorization_name_;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// One loaded library with its receive thread.

class TdRuntime {
 public:
  // The runtime of that library, loaded on first use. Runtimes are keyed by the loaded library
  // itself (one handle per file however its path is spelled), so one queue never
  // gets two readers. Loaded libraries stay for the life of the process: TDLib offers no way to
  // unload safely.
  static TdRuntime& of(const std::filesystem::path& library) {
    const platform::LoadedLibrary loaded = platform::load_library(library);
    void* handle = loaded.handle;
    if (handle == nullptr) {
      const std::string why = loaded.error.empty() ? "erro desconhecido" : loaded.error;
      throw TdLibraryError("Não foi possível carregar a biblioteca do Telegram (" +
                           common::path_to_utf8(library) + "): " + why);
    }
    std::lock_guard lock(registry_mutex());
    auto& runtime = registry()[handle];
    if (runtime) {
      platform::release_library(handle);  // drops the extra reference; the runtime keeps its own
    } else {
      runtime.reset(new TdRuntime(handle));
    }
    return *runtime;
  }

  // The runtime of that library when it is loaded.
  static TdRuntime* loaded(const std::filesystem::path& library) {
    void* handle = platform::loaded_library(library);
    if (handle == nullptr) return nullptr;
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(handle);
    return it == registry().end() ? nullptr : it->second.get();
  }

  ~TdRuntime() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<TdClient::State> create_client(UpdateHandler on_update,
                                                 TextUpdateHandler on_text) {
    auto state = std::make_shared<TdClient::State>(create_client_id_(), std::move(on_update),
                                                   std::move(on_text));
    std::lock_guard lock(mutex_);
    clients_[state->id()] = state;
    if (!running_) {
      if (thread_.joinable()) thread_.join();  // it has left the lock and is ending
      running_ = true;
      thread_ = std::thread([this] { run(); });
    }
    return state;
  }

  void send(TdClient::State& client, Json request, Duration limit, ReplyHandler on_reply) {
    std::string method = json_string(request, "@type");
    std::uint64_t extra = next_extra_++;
    if (!client.add_pending(extra, method, limit, on_reply)) {
      // A closed client would get TDLib's own answer; give it at once.
      if (on_reply) on_reply(Reply{{}, aborted_error()});
      return;
    }
    request["@extra"] = extra;
    send_(client.id(), request.dump().c_str());
  }

  std::size_t open_clients() {
    std::lock_guard lock(mutex_);
    return clients_.size();
  }

  void forget(int client_id) {
    std::lock_guard lock(mutex_);
    clients_.erase(client_id);
  }

  Json execute(const Json& request) {
    // The returned text lives in TDLib's thread-local buffer until this thread's next call.
    const char* answer = execute_(request.dump().c_str());
    if (answer == nullptr) return Json();
    return Json::parse(std::string(answer), nullptr, false);
  }

 private:
  static std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<void*, std::unique_ptr<TdRuntime>>& registry() {
    static std::map<void*, std::unique_ptr<TdRuntime>> runtimes;
    return runtimes;
  }

  explicit TdRuntime(void* handle) : handle_(handle) {
    create_client_id_ = symbol<td_create_client_id_fn>("td_create_client_id");
    send_ = symbol<td_send_fn>("td_send");
    receive_ = symbol<td_receive_fn>("td_receive");
    execute_ = symbol<td_execute_fn>("td_execute");
    // TDLib logs everything to stderr by default; from here on only errors.
    execute(Json{{"@type", "setLogVerbosityLevel"}, {"new_verbosity_level", 1}});
  }

  template <class Fn>
  Fn symbol(const char* name) {
    void* address = platform::library_function(handle_, name);
    if (address == nullptr) {
      throw TdLibraryError(std::string("A biblioteca do Telegram não tem a função ") + name);
    }
    return reinterpret_cast<Fn>(address);
  }

  void run() {
    platform::name_this_thread("tdlib-receive");
    auto next_expiry_check = Clock::now();
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (clients_.empty() || stopping_) {
          running_ = false;
          return;
        }
      }
      if (const char* event = receive_(kReceiveSeconds)) dispatch(std::string(event));
      // Time limits are checked once per receive period, not after every event: a busy queue
      // must not cost a walk over every pending request per update.
      const auto now = Clock::now();
      if (now >= next_expiry_check) {
        expire_all(now);
        next_expiry_check = now + kExpiryPeriod;
      }
    }
  }

  void dispatch(const std::string& text) {
    // An update its client reads from the text never becomes a tree.
    if (std::optional<td::Envelope> envelope = td::read_envelope(text);
        envelope && !envelope->answer && envelope->type != "updateAuthorizationState") {
      auto client = find(static_cast<int>(envelope->client_id));
      if (!client) return;
      if (client->take_text(text)) return;
    }
    Json event = Json::parse(text, nullptr, false);
    if (!event.is_object()) return;
    auto id = event.find("@client_id");
    if (id == event.end() || !id->is_number_integer()) return;
    auto client = find(id->get<int>());
    if (!client) return;  // a client that has closed: its late events are dropped
    // Unregistered before anyone can see the final state, so a closed client never counts as
    // open.
    if (json_string(event, "@type") == "updateAuthorizationState" &&
        json_string(event["authorization_state"], "@type") == kClosed) {
      forget(client->id());
    }
    client->deliver(std::move(event));
  }

  std::shared_ptr<TdClient::State> find(int client_id) {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(client_id);
    return it == clients_.end() ? nullptr : it->second;
  }

  void expire_all(Clock::time_point now) {
    std::vector<std::shared_ptr<TdClient::State>> clients;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, client] : clients_) clients.push_back(client);
    }
    for (auto& client : clients) client->expire(now);
  }

  void* handle_ = nullptr;
  td_create_client_id_fn create_client_id_ = nullptr;
  td_send_fn send_ = nullptr;
  td_receive_fn receive_ = nullptr;
  td_execute_fn execute_ = nullptr;

  std::atomic<std::uint64_t> next_extra_{1};
  std::mutex mutex_;
  std::map<int, std::shared_ptr<TdClient::State>> clients_;
  std::thread thread_;
  bool running_ = false;
  bool stopping_ = false;
};

Json td_execute(const Json& request, const std::filesystem::path& library) {
  return TdRuntime::of(library).execute(request);
}

std::size_t td_open_clients(const std::filesystem::path& library) {
  TdRuntime* runtime = TdRuntime::loaded(library);
  return runtime ? runtime->open_clients() : 0;
}

// ---------------------------------------------------------------------------------------------
// TdClient

TdClient::TdClient(UpdateHandler on_update, const std::filesystem::path& library,
                   TextUpdateHandler on_text)
    : runtime_(&TdRuntime::of(library)),
      state_(runtime_->create_client(std::move(on_update), std::move(on_text))) {}

TdClient::~TdClient() {
  try {
    close();
  } catch (...) {
  }
}

int TdClient::id() const { return state_->id(); }

void TdClient::send(Json request, Duration limit, ReplyHandler on_reply) {
  runtime_->send(*state_, std::move(request), limit, std::move(on_reply));
}

Json TdClient::call(Json request, Duration limit) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answer = promise->get_future();
  send(std::move(request), limit, [promise](Reply reply) { promise->set_value(std::move(reply)); });
  Reply reply = answer.get();
  return reply.get();
}

std::string TdClient::authorization_state() const { return state_->authorization_name(); }

Json TdClient::wait_authorization_state(const std::function<bool(const std::string&)>& accept,
                                        Duration limit) {
  return state_->wait_authorization(accept, limit);
}

void TdClient::close(Duration limit) {
  if (state_->closed()) return;
  send(Json{{"@type", "close"}}, limit, [](Reply) {});
  try {
    state_->wait_authorization([](const std::string& state) { return state == kClosed; }, limit);
  } catch (const TelegramTimeoutError&) {
    // TDLib did not report the close in time; stop waiting for this client's events.
    state_->abandon();
    runtime_->forget(id());
  }
}

bool TdClient::closed() const { return state_->closed(); }

}  // namespace tarvix::telegram
