// The Telegram user account as the monitor and the sign-in see it: a narrow interface with one
// implementation over TDLib (make_td_telegram_client) and room for a test double.
//
// Execution model:
// - A client belongs to one executor, given at construction, that runs one handler at a time
//   (a single-threaded io_context, or a strand). Every operation is an asio::awaitable that must
//   be awaited on that executor, and every event (MessageEvents) is delivered by posting onto it.
//   The client's own state is touched only there, so it needs no locks.
// - Every request has a time limit (Limits, or the argument of the call). When it passes the
//   operation throws TelegramTimeoutError; TDLib may still carry the request out later.
// - Failures are exceptions: TelegramError (TDLib's code and message, see td_client.h), its
//   TelegramTimeoutError, TdLibraryError when libtdjson cannot be loaded.
// - close() must be awaited before the client is destroyed, on every path; the destructor closes
//   a client that is still open as a last resort, blocking. Destroy the client before its
//   executor's io_context.
// - run_blocking drives one operation to completion on a private event loop in the calling
//   thread; that is how the dashboard's request threads use the client.
// - Coroutine authors, mind GCC 12: a temporary bound to a reference inside an expression that
//   also holds a co_await may be destroyed twice. Build such values into named variables first.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telegram/td_client.h"

namespace tarvix::telegram {

enum class ChatKind { private_chat, group, channel };

// The signed-in account.
struct Account {
  std::int64_t id = 0;
  std::optional<std::string> username;  // primary public username without "@"
  std::string phone;                    // as Telegram gives it: digits, usually without "+"
  std::string first_name;
  std::string last_name;
};

// One chat of the account's chat lists.
struct Dialog {
  std::int64_t chat_id = 0;  // marked id: users positive, basic groups negative, "-100…" others
  std::string title;
  ChatKind kind = ChatKind::group;
  std::optional<std::string> username;  // public username without "@"
  bool archived = false;                // found in the archive list
};

// A message as the monitor processes it.
struct Message {
  std::int64_t chat_id = 0;        // marked chat id
  std::int64_t message_id = 0;     // Telegram's own id, as links and records use it
  std::int64_t td_message_id = 0;  // TDLib's id (message_id << 20), for further requests
  std::int64_t date = 0;           // send time, seconds since the epoch
  std::string text;                // the text, the caption of media, else empty
  std::string chat_title;
  std::optional<std::string> chat_username;
  std::string sender_first_name;  // a user sender's names (may be empty)
  std::string sender_last_name;
  std::string sender_title;  // the chat's title when a chat posts as itself
  bool outgoing = false;
};

// Where the login stands.
enum class AuthStep {
  phone_number,  // no login: a code must be requested
  code,          // a code was sent and waits for confirmation
  password,      // the account's two-step password is needed
  ready,         // signed in
  unsupported,   // a step only an official app can finish (sign-up, e-mail, …)
  closed,        // the client has closed (also after the server ended the login)
};

struct Authorization {
  AuthStep step = AuthStep::phone_number;
  std::string state;          // TDLib's authorizationState* name
  std::string code_delivery;  // step code: how the code was sent (TDLib's authenticationCodeType*)
};

// Messages newer than `newer_than` (seconds since the epoch), newest first, at most `limit`.
struct HistoryRange {
  int limit = 100;
  std::optional<std::int64_t> newer_than;
};

// Receivers of live messages of every chat, run on the client's executor. An edit is delivered
// only when the message's text differs from the one last delivered for it (an edit of a message
// this client has not seen counts as changed). Messages still being sent by this client are
// delivered once Telegram has accepted them, so the client's own Saved Messages posts come back
// in the chat whose id is the account's id. on_error gets a message that could not be read (its
// chat or sender look-up failed) and any exception a receiver threw; later messages are still
// delivered.
struct MessageEvents {
  std::function<void(Message)> on_new;
  std::function<void(Message)> on_edited;
  std::function<void(std::exception_ptr)> on_error;
  // Each change of the connection to Telegram: true once it is ready, false while it is not
  // (connecting, updating, waiting for the network).
  std::function<void(bool ready)> on_connection;
};

class TelegramClient {
 public:
  virtual ~TelegramClient() = default;

  // Starts the client on its session store; completes once the stored login state is known.
  virtual asio::awaitable<void> connect() = 0;
  // The login state as last reported.
  virtual Authorization authorization() const = 0;
  bool authorized() const { return authorization().step == AuthStep::ready; }

  // The login steps; each returns the state that followed. A wrong input passes Telegram's
  // error through (PHONE_CODE_INVALID, PASSWORD_HASH_INVALID, …) and leaves the step as it was.
  virtual asio::awaitable<Authorization> request_code(std::string phone) = 0;
  virtual asio::awaitable<Authorization> check_code(std::string code) = 0;
  virtual asio::awaitable<Authorization> check_password(std::string password) = 0;

  virtual asio::awaitable<Account> me() = 0;
  // Every chat of the main list, then of the archive, each once.
  virtual asio::awaitable<std::vector<Dialog>> dialogs() = 0;
  // The chat must be known to the client (listed by dialogs() or seen in an update), else
  // TDLib answers "Chat not found". Loops over TDLib's short batches.
  virtual asio::awaitable<std::vector<Message>> history(std::int64_t chat_id,
                                                        HistoryRange range) = 0;
  // Replaces the receivers of live messages.
  virtual void subscribe(MessageEvents events) = 0;
  // A request that reaches Telegram's servers and needs a valid login; throws on failure or
  // when `limit` passes.
  virtual asio::awaitable<void> check_alive(Duration limit) = 0;
  // Sends a plain text to the account's Saved Messages; completes when Telegram has accepted it,
  // throws when the send failed. `limit` bounds the wait for TDLib to take the message; once
  // TDLib holds it, the call waits for its outcome however long that takes (offline, TDLib sends
  // it when the connection is back), so a message that will still arrive never counts failed.
  // A client that closes meanwhile ends the wait with "Request aborted".
  virtual asio::awaitable<void> send_to_saved_messages(std::string text, Duration limit) = 0;
  // Completes when the client has closed for good (close(), or the server ended the login).
  virtual asio::awaitable<void> wait_closed() = 0;
  // Closes the client and waits for TDLib to confirm. Never throws.
  virtual asio::awaitable<void> close() = 0;
};

// Time limits of the TDLib client's requests.
struct Limits {
  Duration start = std::chrono::seconds(30);    // opening the session store (TDLib waits up to
                                                // 10 s for a store held by another process)
  Duration network = std::chrono::seconds(30);  // requests that need Telegram's servers
  Duration local = std::chrono::seconds(10);    // requests TDLib answers from its own data
  Duration close = std::chrono::seconds(15);
};

struct ClientSettings {
  std::filesystem::path session_dir;  // the session store folder (TDLib database and files)
  std::int32_t api_id = 0;
  std::string api_hash;
  std::filesystem::path library = tdjson_path();
  Limits limits;
};

std::unique_ptr<TelegramClient> make_td_telegram_client(asio::any_io_executor executor,
                                                        ClientSettings settings);

// Runs the operation on a new event loop in the calling thread until it completes; returns its
// result or throws its error.
template <class T>
T run_blocking(const std::function<asio::awaitable<T>(asio::any_io_executor)>& operation) {
  asio::io_context loop;
  auto result = asio::co_spawn(loop, operation(loop.get_executor()), asio::use_future);
  loop.run();
  return result.get();
}

}  // namespace tarvix::telegram
