// What the dashboard does with the user's Telegram account outside the monitor: the login
// (code request, code, two-step password), recording the connected account, copying the
// account's groups and channels into `chats`, and testing the stored login.
//
// Every operation opens its own client on the session store, drives it on a private event loop
// in the calling thread, and closes it before returning, on success and on failure alike. The
// callers (the dashboard's route handlers) keep the monitor away from the session store
// meanwhile; two clients on one store would collide on TDLib's file lock.
//
// TDLib keeps the state of a login in progress inside the session store: a requested code stays
// confirmable for 5 minutes and a pending two-step password for 24 hours, across processes. The
// phone code hash of the protocol never leaves TDLib, so `telegram_phone_code_hash` records how
// the last code was delivered (TDLib's authenticationCodeType* name) instead.
//
// Failures: TelegramAuthError carries the finished message for the user (the texts below);
// Telegram's own errors (TelegramError, its time-out) and TdLibraryError pass through unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/database.h"
#include "telegram/telegram_client.h"

namespace tarvix::telegram {

// The session store folder in the data folder.
inline constexpr const char* SESSION_FILE = "monitor_bug";

inline constexpr const char* API_ID_NOT_A_NUMBER = "O API ID deve conter apenas números.";
inline constexpr const char* API_CREDENTIALS_MISSING = "Informe o API ID e o API Hash.";
inline constexpr const char* PHONE_MISSING = "O Telegram precisa confirmar esta conta novamente.";
inline constexpr const char* LOGIN_CODE_INVALID = "Código incorreto. Confira e tente novamente.";
inline constexpr const char* LOGIN_CODE_EXPIRED = "O código expirou. Solicite um novo código.";
inline constexpr const char* LOGIN_NEEDED = "Sua conta precisa ser conectada novamente.";
inline constexpr const char* ACCOUNT_NOT_CONFIRMED = "O Telegram não confirmou a conta conectada.";

// The message a login reaches when it needs a step that only an official app can finish
// (registration, e-mail confirmation, …): passed through as a TelegramError with code 400.
inline constexpr const char* LOGIN_STEP_UNSUPPORTED = "LOGIN_STEP_UNSUPPORTED";

// A value error of this module; what() is the finished Portuguese text.
class TelegramAuthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the operations work. The product uses the defaults; tests point them elsewhere.
struct AuthContext {
  std::filesystem::path data_dir;  // empty: the process's data folder
  std::filesystem::path library;   // empty: tdjson_path()
  Limits limits;
};

// The client settings of `_client`: reads the data folder's .env into the environment, then the
// API id (setting telegram_api_id, else TELEGRAM_API_ID; API_ID_NOT_A_NUMBER when it is not a
// whole number, also when both are empty) and the API hash (telegram_api_hash, else
// TELEGRAM_API_HASH, trimmed); API_CREDENTIALS_MISSING when the id is 0 or the hash is empty.
ClientSettings client_settings(const AuthContext& context = {});

// `_client`: a client bound to the session store and the credentials, not yet connected.
std::unique_ptr<TelegramClient> open_client(asio::any_io_executor executor,
                                            const AuthContext& context = {});

// "authorized" when the store already holds a login (the identity is recorded, no code sent);
// otherwise "code" once Telegram has sent a login code to the phone (setting telegram_phone,
// else TELEGRAM_PHONE, trimmed; copied into the setting when that was empty; PHONE_MISSING
// when there is none).
std::string request_login_code(const AuthContext& context = {});

// "password" when the account needs its two-step password, "complete" once signed in (identity
// recorded). The code is trimmed. LOGIN_CODE_INVALID / LOGIN_CODE_EXPIRED for a wrong or
// expired code; LOGIN_CODE_EXPIRED also when the store no longer holds a requested code.
std::string confirm_login_code(const std::string& code, const AuthContext& context = {});

// Signs in with the two-step password exactly as typed and records the identity. A wrong
// password passes PASSWORD_HASH_INVALID through.
void confirm_password(const std::string& password, const AuthContext& context = {});

// On a connected, signed-in client: writes telegram_user_id, telegram_username (identity_label)
// and onboarding_completed = "1" in one transaction, then runs sync_groups.
asio::awaitable<void> finish_identity(TelegramClient& client);

// On a connected, signed-in client: lists every group and channel of the account (main list and
// archive) and writes them with write_groups. Returns their number.
asio::awaitable<int> sync_groups(TelegramClient& client);

// The count of sync_groups on a new client; LOGIN_NEEDED without a stored login.
int refresh_groups(const AuthContext& context = {});

// "@" and the username of the connected account, or "sua conta" without one. Reaches
// Telegram's servers, so a login that the server has ended fails here. LOGIN_NEEDED without a
// stored login; ACCOUNT_NOT_CONFIRMED when Telegram names no account. Writes nothing.
std::string test_connection(const AuthContext& context = {});

// "@" and the username; without one, "Final " and the last four characters of the phone (the
// whole phone when shorter, nothing when there is none).
std::string identity_label(const Account& account);

// Inserts each group or channel into `chats` (selected = 0) or, for an existing chat_id, updates
// only name, kind and username, so the user's selection stays. Private chats are skipped. All
// rows in one short write transaction: all or nothing. Returns the number of chats written.
int write_groups(const std::vector<Dialog>& dialogs);
// The same on an open write transaction, for callers that combine it with other steps.
int write_groups(store::Connection& db, const std::vector<Dialog>& dialogs);

}  // namespace tarvix::telegram
