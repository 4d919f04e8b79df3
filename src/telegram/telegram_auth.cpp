/*
 * Carries out the dashboard's account operations. client_settings gathers the credentials from the
 * store, the environment and the data folder's .env file. with_client then opens a client on them,
 * connects it, runs one coroutine and closes the client on both success and failure. The login
 * steps follow TDLib's authorization state through phone number, code and password to ready, and
 * each step that ends signed in calls finish_identity to record the account and copy its groups
 * into chats.
 */
#include "telegram/telegram_auth.h"

#include <charconv>
#include <climits>
#include <optional>
#include <set>

#include "runtime/app_paths.h"
#include "common/env_file.h"
#include "platform/environment.h"
#include "store/database.h"
#include "store/settings.h"

namespace tarvix::telegram {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

// A text of only blanks gives an empty string. Example: "  ab \n" has first 2 and last 3, so the
// length is 3 - 2 + 1 = 2 and the result is "ab".
std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

// An empty data_dir falls back to the process's data folder, so the .env file and the session
// store follow the same choice.
std::filesystem::path data_dir_of(const AuthContext& context) {
  return context.data_dir.empty() ? runtime::data_dir() : context.data_dir;
}

void load_dotenv(const AuthContext& context) {
  common::load_env_file(data_dir_of(context) / ".env");
}

// The setting when it is not empty, else the environment variable.
std::string setting_or_env(const store::keys::Key& key, const char* variable) {
  // A setting of only blanks counts as set and hides the environment variable; the callers trim
  // afterwards, so such a setting ends up empty.
  std::string value = store::get_setting(key);
  if (!value.empty()) return value;
  return platform::get_env_or(variable, "");
}

// A whole number in decimal (sign and surrounding blanks allowed) that fits TDLib's int32.
std::optional<std::int32_t> whole_number(const std::string& text) {
  std::string digits = trim(text);
  // std::from_chars rejects a leading '+', so it is removed first; a '-' is left for from_chars to
  // read.
  if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Examples: " +42 " gives 42. "12a" stops before the end and fails. "3000000000" parses as int64
  // but exceeds INT32_MAX and fails. An empty text fails.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

[[noreturn]] void fail(const char* message) { throw TelegramAuthError(message); }

// Throws a TelegramError with code 400, not a TelegramAuthError, so callers treat it like
// Telegram's own errors.
[[noreturn]] void fail_unsupported(const Authorization& state) {
  (void)state;
  throw TelegramError(400, LOGIN_STEP_UNSUPPORTED);
}

// Runs the body on a new client of the session store, on a private event loop, and closes the
// client afterwards whatever happened. Credential errors come before any client exists.
template <class T>
T with_client(const AuthContext& context,
              const std::function<asio::awaitable<T>(TelegramClient&)>& body) {
  ClientSettings settings = client_settings(context);
  return run_blocking<T>([&](asio::any_io_executor executor) -> asio::awaitable<T> {
    auto client = make_td_telegram_client(executor, settings);
    // The failure is held instead of thrown at once because co_await is not allowed inside a catch
    // handler, and the client must be closed with co_await before the error leaves.
    std::exception_ptr failure;
    std::optional<T> result;
    try {
      co_await client->connect();
      result = co_await body(*client);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await client->close();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  });
}

void require_login(const TelegramClient& client) {
  if (!client.authorized()) fail(LOGIN_NEEDED);
}

// Only channels are stored under the channel label; every other kind that reaches here is stored
// as a group.
const char* chat_kind_name(ChatKind kind) { return kind == ChatKind::channel ? "canal" : "grupo"; }

}  // namespace

ClientSettings client_settings(const AuthContext& context) {
  // The .env file is loaded before any lookup, so its variables can fill what the settings leave
  // empty. The library path keeps the ClientSettings default unless the context names one.
  load_dotenv(context);
  auto api_id = whole_number(setting_or_env(store::keys::TELEGRAM_API_ID, "TELEGRAM_API_ID"));
  if (!api_id) fail(API_ID_NOT_A_NUMBER);
  std::string api_hash = trim(setting_or_env(store::keys::TELEGRAM_API_HASH, "TELEGRAM_API_HASH"));
  if (*api_id == 0 || api_hash.empty()) fail(API_CREDENTIALS_MISSING);

  ClientSettings settings;
  settings.session_dir = data_dir_of(context) / SESSION_FILE;
  settings.api_id = *api_id;
  settings.api_hash = api_hash;
  if (!context.library.empty()) settings.library = context.library;
  settings.limits = context.limits;
  return settings;
}

std::unique_ptr<TelegramClient> open_client(asio::any_io_executor executor,
                                            const AuthContext& context) {
  return make_td_telegram_client(std::move(executor), client_settings(context));
}

std::string request_login_code(const AuthContext& context) {
  load_dotenv(context);
  std::string phone = trim(setting_or_env(store::keys::TELEGRAM_PHONE, "TELEGRAM_PHONE"));
  if (phone.empty()) fail(PHONE_MISSING);
  // The phone is written only when the setting was empty, so a phone taken from the environment
  // becomes stored, and a stored phone is never overwritten.
  if (store::get_setting(store::keys::TELEGRAM_PHONE).empty()) {
    store::set_setting(store::keys::TELEGRAM_PHONE, phone);
  }
  return with_client<std::string>(
      context, [&](TelegramClient& client) -> asio::awaitable<std::string> {
        // A store that is already signed in sends no code, but the identity is still recorded.
        if (client.authorized()) {
          co_await finish_identity(client);
          co_return "authorized";
        }
        Authorization state = co_await client.request_code(phone);
        if (state.step == AuthStep::ready) {
          co_await finish_identity(client);
          co_return "authorized";
        }
        if (state.step != AuthStep::code) fail_unsupported(state);
        // Reached only in the code step, so a login that ends in an unsupported step leaves the
        // previous value in place.
        store::set_setting(store::keys::TELEGRAM_PHONE_CODE_HASH, state.code_delivery);
        co_return "code";
      });
}

std::string confirm_login_code(const std::string& code, const AuthContext& context) {
  const std::string typed = trim(code);
  return with_client<std::string>(context,
                                  [&](TelegramClient& client) -> asio::awaitable<std::string> {
                                    // The step comes from TDLib's report during connect, with no
                                    // request made. In the phone-number step, the store holds no
                                    // pending code.
                                    Authorization state = client.authorization();
                                    if (state.step == AuthStep::phone_number)
                                      fail(LOGIN_CODE_EXPIRED);  // nothing pending
                                    // A step other than code, such as password or ready after an
                                    // earlier process confirmed the code, skips check_code and is
                                    // handled below.
                                    if (state.step == AuthStep::code) {
                                      std::optional<Authorization> next;
                                      try {
                                        next = co_await client.check_code(typed);
                                      } catch (const TelegramError& error) {
                                        // Only these two errors become user texts; any other error
                                        // is rethrown unchanged.
                                        if (error.phone_code_invalid()) fail(LOGIN_CODE_INVALID);
                                        if (error.phone_code_expired()) fail(LOGIN_CODE_EXPIRED);
                                        throw;
                                      }
                                      state = *next;
                                    }
                                    if (state.step == AuthStep::password) co_return "password";
                                    if (state.step != AuthStep::ready) fail_unsupported(state);
                                    co_await finish_identity(client);
                                    co_return "complete";
                                  });
}

void confirm_password(const std::string& password, const AuthContext& context) {
  with_client<bool>(context, [&](TelegramClient& client) -> asio::awaitable<bool> {
    if (!client.authorized()) {
      // In any other step TDLib answers with its own error, which passes through.
      Authorization state = co_await client.check_password(password);
      if (state.step != AuthStep::ready) fail_unsupported(state);
    }
    co_await finish_identity(client);
    co_return true;
  });
}

asio::awaitable<void> finish_identity(TelegramClient& client) {
  // The account is fetched before the write transaction, so no network wait happens inside it. The
  // three settings commit together, and sync_groups runs only after the commit, so a failed sync
  // still leaves the identity recorded.
  Account account = co_await client.me();
  store::write_transaction([&](store::Connection& db) {
    store::set_setting(db, store::keys::TELEGRAM_USER_ID.name, std::to_string(account.id));
    store::set_setting(db, store::keys::TELEGRAM_USERNAME.name, identity_label(account));
    store::set_setting(db, store::keys::ONBOARDING_COMPLETED.name, "1");
  });
  co_await sync_groups(client);
}

asio::awaitable<int> sync_groups(TelegramClient& client) {
  // The walk over the network ends before the database is touched, so other writers (the
  // monitor storing an alert) never wait on it.
  std::vector<Dialog> dialogs = co_await client.dialogs();
  co_return write_groups(dialogs);
}

int refresh_groups(const AuthContext& context) {
  return with_client<int>(context, [](TelegramClient& client) -> asio::awaitable<int> {
    require_login(client);
    co_return co_await sync_groups(client);
  });
}

std::string test_connection(const AuthContext& context) {
  const Duration limit = context.limits.network;
  return with_client<std::string>(
      context, [limit](TelegramClient& client) -> asio::awaitable<std::string> {
        require_login(client);
        // TDLib answers the account from its cache; this request proves the server still
        // accepts the login.
        co_await client.check_alive(limit);
        Account account = co_await client.me();
        if (account.id == 0) fail(ACCOUNT_NOT_CONFIRMED);
        co_return account.username ? "@" + *account.username : std::string("sua conta");
      });
}

std::string identity_label(const Account& account) {
  // An empty username counts as none. Examples: phone "5511987654321" gives "Final 4321", phone
  // "123" gives "Final 123", and no phone gives "Final ".
  if (account.username && !account.username->empty()) return "@" + *account.username;
  const std::string& phone = account.phone;
  return "Final " + (phone.size() > 4 ? phone.substr(phone.size() - 4) : phone);
}

int write_groups(const std::vector<Dialog>& dialogs) {
  return store::write_transaction([&](store::Connection& db) { return write_groups(db, dialogs); });
}

int write_groups(store::Connection& db, const std::vector<Dialog>& dialogs) {
  auto upsert = db.prepare(
      "INSERT INTO chats (chat_id, name, kind, username, selected) VALUES (?, ?, ?, ?, 0) "
      "ON CONFLICT(chat_id) DO UPDATE SET name = excluded.name, kind = excluded.kind, "
      "username = excluded.username");
  std::set<std::int64_t> written;
  for (const Dialog& dialog : dialogs) {
    // written skips any chat_id seen earlier in the list and also provides the count. Example:
    // group A, group A again, private chat B and channel C write two rows and return 2.
    if (dialog.kind == ChatKind::private_chat || !written.insert(dialog.chat_id).second) continue;
    // The statement is prepared once and reset before each row so it can be bound again.
    upsert.reset();
    upsert.bind_all(dialog.chat_id, dialog.title, chat_kind_name(dialog.kind), dialog.username);
    upsert.run();
  }
  return static_cast<int>(written.size());
}

}  // namespace tarvix::telegram
