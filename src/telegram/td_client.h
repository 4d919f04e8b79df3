// The TDLib JSON adapter: loads libtdjson at run time, runs the process's one receive thread and
// gives each client its answers and updates.
//
// Threading contract:
// - td_receive is one queue for every client of a loaded library and may be read by one thread
//   only. Each loaded library therefore has exactly one receive thread; it runs while at least
//   one client of that library is open and ends when the last one has reported
//   authorizationStateClosed, so it never keeps the process alive.
// - Reply handlers and update handlers run on that receive thread, in the order TDLib delivered
//   the events. They must return quickly (copy, post to an event loop, notify), never block on
//   another request (no call() there) and never destroy a TdClient.
// - Every request carries a numeric "@extra"; its handler waits in a map and is erased when the
//   answer comes or when the request's time limit passes, whichever is first. An answer that
//   arrives after the time limit is read and dropped. A time-out never proves that TDLib dropped
//   the request: TDLib has no time limits of its own and may still carry it out.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvix::telegram {

using Json = nlohmann::json;
class TdRuntime;
using Duration = std::chrono::milliseconds;

// An error answer of TDLib ({"@type":"error","code","message"}), or the adapter's own time-out.
// The message is TDLib's text unchanged: server errors arrive as their names
// ("PHONE_CODE_INVALID"), TDLib's own errors as sentences ("Request aborted").
class TelegramError : public std::runtime_error {
 public:
  TelegramError(int code, std::string message);

  int code() const { return code_; }
  const std::string& message() const { return message_; }

  // True when the message is exactly this server error name.
  bool is(std::string_view name) const { return message_ == name; }
  bool phone_code_invalid() const { return is("PHONE_CODE_INVALID"); }
  bool phone_code_expired() const { return is("PHONE_CODE_EXPIRED"); }
  bool password_hash_invalid() const { return is("PASSWORD_HASH_INVALID"); }
  bool phone_number_invalid() const { return is("PHONE_NUMBER_INVALID"); }
  bool api_id_invalid() const { return is("API_ID_INVALID"); }
  // The server ended this login (TDLib then logs out and wipes the session store).
  bool session_revoked() const { return is("SESSION_REVOKED"); }
  bool auth_key_unregistered() const { return is("AUTH_KEY_UNREGISTERED"); }
  bool login_lost() const { return session_revoked() || auth_key_unregistered(); }
  // Seconds Telegram asks to wait: TDLib's "Too Many Requests: retry after N" (the waits it does
  // not sleep off itself), or a raw "FLOOD_WAIT_N" name.
  std::optional<int> flood_wait_seconds() const;
  // Pending requests of a client that closed, and anything sent to a closed client.
  bool request_aborted() const { return code_ == 500 && message_ == "Request aborted"; }
  // The session store is held by another client (this process or another one).
  bool session_store_locked() const;
  // The adapter's own time limit passed before TDLib answered.
  virtual bool timed_out() const { return false; }
  // A short identifier without spaces for records: the server error name, "FLOOD_WAIT",
  // "TIMEOUT", or "TDLIB_<code>" for TDLib's own sentences.
  std::string kind() const;

 private:
  int code_;
  std::string message_;
};

// The adapter's time limit passed before TDLib answered.
class TelegramTimeoutError : public TelegramError {
 public:
  explicit TelegramTimeoutError(const std::string& method);
  bool timed_out() const override { return true; }
};

// libtdjson could not be loaded or lacks one of the functions the adapter needs.
class TdLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library to load: TARVIX_TDJSON_PATH when set and not empty, else the copy that the build
// places with the resources (the packaged resource folder in the installed build).
std::filesystem::path tdjson_path();

// The answer to one request: the answer object, or the error (TelegramError,
// TelegramTimeoutError) as an exception.
struct Reply {
  Json value;
  std::exception_ptr error;
  // The answer object; rethrows the error.
  const Json& get() const;
};
using ReplyHandler = std::function<void(Reply)>;
using UpdateHandler = std::function<void(const Json& update)>;
// Offered each update of its client as TDLib's text before it is parsed, on the receive thread;
// returns true when it has taken the update, which then never reaches the UpdateHandler. It must
// not take authorization state updates.
using TextUpdateHandler = std::function<bool(std::string_view text)>;

// Runs a request that TDLib executes synchronously (log settings, getOption "version", parsing
// probes) on the library at `library`, which is loaded when needed. Returns TDLib's answer as is,
// errors included.
Json td_execute(const Json& request, const std::filesystem::path& library = tdjson_path());

// How many clients of that library have not reported authorizationStateClosed yet (0 when the
// library was never loaded). Every path of the product ends with none.
std::size_t td_open_clients(const std::filesystem::path& library = tdjson_path());

// One TDLib client (one td_create_client_id). Loading the library sets TDLib's log verbosity to 1
// (errors only) before the first client of the process exists.
class TdClient {
 public:
  // The update handler receives every update of this client (answers to requests go to their
  // reply handlers), on the receive thread, from the first request on.
  explicit TdClient(UpdateHandler on_update, const std::filesystem::path& library = tdjson_path(),
                    TextUpdateHandler on_text = {});
  // Closes the client when it is still open (waiting up to 15 s). Never throws.
  ~TdClient();
  TdClient(const TdClient&) = delete;
  TdClient& operator=(const TdClient&) = delete;

  int id() const;

  // Sends the request; on_reply runs once, with the answer or with an error (TDLib's, or a
  // TelegramTimeoutError when `limit` passes first).
  void send(Json request, Duration limit, ReplyHandler on_reply);

  // Sends and waits for the answer; throws the error.
  Json call(Json request, Duration limit);

  // The "@type" of the latest authorizationState* the client reported; empty before the first.
  std::string authorization_state() const;

  // Waits until the latest authorization state satisfies the predicate or the client closed;
  // returns that state object. Throws TelegramTimeoutError when `limit` passes first.
  Json wait_authorization_state(const std::function<bool(const std::string& state)>& accept,
                                Duration limit);

  // Sends "close" and waits until the client reports authorizationStateClosed. Afterwards no
  // handler of this client runs again. Safe to call in any state and more than once.
  void close(Duration limit = std::chrono::seconds(15));

  // The client reported authorizationStateClosed (by close, log-out or a lost login).
  bool closed() const;

  class State;

 private:
  TdRuntime* runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace tarvix::telegram
