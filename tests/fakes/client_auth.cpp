// Start-up, the session folder and the authorization state machine of a fake client.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "fake_client.h"
#include "td_objects.h"

namespace fake_td {
namespace {

// Handles a fake client's setTdlibParameters and sign-in requests. on_set_tdlib_parameters checks
// the request, fixes the session folder and the request record, then attempt_lock retries the
// folder's binlog lock on the host's timer until it gets the lock, passes the scenario's deadline,
// or cannot open the file. start_session then restores the saved auth state from the folder. The
// sign-in handlers move auth_ through wait_phone, wait_code, wait_password and ready, saving each
// waiting state with an expiry so a later process can resume it. Every request gets an answer or
// an error, and state changes go out as emitted updates.
constexpr int kLockRetryMs = 20;

// A missing or non-string field reads as empty, so a numeric api_hash fails parameters_error just
// like an absent one.
std::string string_field(const json& object, const char* name) {
  if (!object.contains(name) || !object[name].is_string()) return "";
  return object[name].get<std::string>();
}

// Only a JSON true counts; the string "true" or the number 1 gives false.
bool flag_field(const json& object, const char* name) {
  return object.contains(name) && object[name].is_boolean() && object[name].get<bool>();
}

// Keeps only the digits; the cast to unsigned char keeps std::isdigit defined for non-ASCII bytes.
// For example, "+55 (11) 98765-4321" gives "5511987654321".
std::string digits_of(const std::string& text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
               [](unsigned char c) { return std::isdigit(c) != 0; });
  return digits;
}

// The message TDLib gives when the folder's binlog is locked by someone else.
std::string lock_error(const std::string& binlog, LockResult result) {
  // Any result other than busy_in_this_process gets the "another program instance" ending.
  const std::string head = "Can't lock file \"" + binlog + "\", because it is already in use";
  return result == LockResult::busy_in_this_process
             ? head + " by current program"
             : head + "; check for another program instance running";
}

// The first failed check of setTdlibParameters, in TDLib's order; empty when all pass.
std::string parameters_error(const json& request) {
  // Only the first failure is reported, so a request with both api_id 0 and an empty api_hash gets
  // only the api_id message.
  if (int_field(request, "api_id") == 0) {
    return "Valid api_id must be provided. Can be obtained at https://my.telegram.org";
  }
  if (string_field(request, "api_hash").empty()) {
    return "Valid api_hash must be provided. Can be obtained at https://my.telegram.org";
  }
  if (string_field(request, "system_language_code").empty()) {
    return "System language code must be non-empty";
  }
  if (string_field(request, "device_model").empty()) return "Device model must be non-empty";
  if (string_field(request, "application_version").empty()) {
    return "Application version must be non-empty";
  }
  return "";
}

}  // namespace

void FakeClient::on_set_tdlib_parameters(const json& request, const FaultRule*) {
  // Rejects a second call, and also a call made while the lock is still being retried.
  if (parameters_set_ || parameters_pending_) {
    answer_error(request, 400, "Unexpected setTdlibParameters");
    return;
  }
  const std::string directory = string_field(request, "database_directory");
  // The record path is fixed by the first call only, even if that call then fails. Requests queued
  // before it are flushed to the file. An empty directory falls back to the working directory, and
  // errors creating the folder are ignored.
  if (record_path_.empty()) {
    record_path_ = (directory.empty() ? std::filesystem::current_path().string() : directory) +
                   "/fake_td_requests.jsonl";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(record_path_).parent_path(), ignored);
    for (json& line : unrecorded_) host_.record(record_path_, line);
    unrecorded_.clear();
  }
  // This check comes after the record path is set, so a request that fails on a bad scenario is
  // still written to the record.
  if (!world_->scenario().error.empty()) {
    answer_error(request, 400, "Fake TDLib: bad scenario: " + world_->scenario().error);
    return;
  }
  if (const std::string error = parameters_error(request); !error.empty()) {
    answer_error(request, 400, error);
    return;
  }
  // directory_ and the credentials are set only after every check has passed.
  directory_ = directory.empty() ? std::filesystem::current_path().string() : directory;
  std::error_code created;
  std::filesystem::create_directories(directory_, created);
  api_id_ = int_field(request, "api_id");
  api_hash_ = string_field(request, "api_hash");
  // This flag decides whether known chats are restored from the saved session and whether learning
  // a chat marks them for saving.
  chat_database_ =
      flag_field(request, "use_chat_info_database") || flag_field(request, "use_message_database");
  // parameters_pending_ blocks repeat calls until attempt_lock succeeds or gives up. The held
  // token is what attempt_lock checks on each retry.
  parameters_pending_ = true;
  attempt_lock(hold(request), request, now_ms() + world_->scenario().lock_wait_ms);
}

// TDLib retries a locked binlog for a while before it gives up; the fake does the same on the
// engine's timer so td_send never blocks.
void FakeClient::attempt_lock(uint64_t token, json request, int64_t deadline_ms) {
  if (!pending_.count(token)) return;  // closed while waiting
  const std::string binlog = binlog_path(directory_);
  const LockResult result = lock_.try_lock(binlog);
  if (result == LockResult::locked) {
    release(token);
    parameters_pending_ = false;
    start_session(request);
    return;
  }
  // cannot_open fails at once, without retrying. A busy lock is retried until the deadline. With
  // lock_wait_ms 0 the deadline is already reached, so a busy lock fails on the first attempt.
  if (result != LockResult::cannot_open && now_ms() < deadline_ms) {
    // The lambda captures the request by value, so each retry carries its own copy.
    host_.schedule(kLockRetryMs, [this, token, request, deadline_ms] {
      attempt_lock(token, request, deadline_ms);
    });
    return;
  }
  // Both failure paths clear the pending flag so that a new setTdlibParameters is accepted.
  // parameters_set_ stays false.
  release(token);
  parameters_pending_ = false;
  answer_error(request, 400,
               result == LockResult::cannot_open ? "Can't open file \"" + binlog + "\""
                                                 : lock_error(binlog, result));
}

// A saved waiting state is resumed only with the same api_id and api_hash and before it
// expires; resuming does not renew its expiry, as in TDLib.
void FakeClient::start_session(const json& request) {
  // Updates go out in a fixed order: the options, then "connecting", then the world's connection
  // state if it differs.
  parameters_set_ = true;
  host_.on_client_started(*world_);
  emit(option_update("version", string_option("1.8.67")));
  emit(option_update("message_text_length_max", integer_option(4096)));
  emit(connection_state_update("connecting"));
  if (world_->connection != "connecting") emit(connection_state_update(world_->connection));

  const SessionState saved = read_session_state(directory_);
  const bool resumable =
      saved.api_id == api_id_ && saved.api_hash == api_hash_ && saved.expires_at > now_unix();
  // The session becomes ready when the saved state says ready, or when there is no session file at
  // all and the scenario is already signed in. A wait_code saved under a different api_hash, or
  // past its expiry, falls to the last branch.
  if (saved.auth == "ready" || (!saved.file_exists && world_->scenario().login.signed_in)) {
    if (chat_database_) known_chats_ = saved.known_chat_ids;
    become_ready();
  } else if ((saved.auth == "wait_code" || saved.auth == "wait_password") && resumable) {
    phone_ = saved.phone;
    state_expires_at_ = saved.expires_at;
    auth_ = saved.auth == "wait_code" ? Auth::wait_code : Auth::wait_password;
    emit(auth_state_update(auth_state_object()));
  } else {
    auth_ = Auth::wait_phone;
    // The file is rewritten only when some state was saved, so a folder with no session file stays
    // without one.
    if (!saved.auth.empty()) persist();  // a stale saved state is dropped
    emit(auth_state_update(auth_state_object()));
  }
  // The ok answer follows the authorization update.
  answer(request, ok_object());
}

json FakeClient::auth_state_object() const {
  const LoginSpec& login = world_->scenario().login;
  switch (auth_) {
    case Auth::wait_parameters:
      return simple_auth_state("authorizationStateWaitTdlibParameters");
    case Auth::wait_phone:
      return simple_auth_state("authorizationStateWaitPhoneNumber");
    case Auth::wait_code: {
      // The code length comes from the scenario's code, so "12345" gives length 5 for both code
      // types.
      const int length = static_cast<int>(login.code.size());
      return {{"@type", "authorizationStateWaitCode"},
              {"code_info",
               {{"@type", "authenticationCodeInfo"},
                {"phone_number", phone_},
                {"type", {{"@type", "authenticationCodeTypeTelegramMessage"}, {"length", length}}},
                {"next_type", {{"@type", "authenticationCodeTypeSms"}, {"length", length}}},
                {"timeout", 60}}}};
    }
    case Auth::wait_password:
      return {{"@type", "authorizationStateWaitPassword"},
              {"password_hint", login.password_hint},
              {"has_recovery_email_address", false},
              {"has_passport_data", false},
              {"recovery_email_address_pattern", ""}};
    case Auth::ready:
      return simple_auth_state("authorizationStateReady");
    case Auth::logging_out:
      return simple_auth_state("authorizationStateLoggingOut");
    case Auth::closing:
      return simple_auth_state("authorizationStateClosing");
    case Auth::closed:
      return simple_auth_state("authorizationStateClosed");
  }
  // Reached only if auth_ holds a value outside the listed cases.
  return nullptr;
}

// Entering a waiting state saves it with a fresh expiry, which is what lets the next process go
// on with the login.
void FakeClient::enter(Auth state) {
  const LoginSpec& login = world_->scenario().login;
  auth_ = state;
  // wait_code gets the code TTL; any other state gets the password TTL. For example, a code TTL of
  // 60 sets the expiry 60 seconds from now.
  state_expires_at_ =
      now_unix() + (state == Auth::wait_code ? login.code_ttl_seconds : login.password_ttl_seconds);
  persist();
  emit(auth_state_update(auth_state_object()));
}

// Ready clears the expiry and persists. It then emits my_id, the user and the state, and only
// after that tells the host.
void FakeClient::become_ready() {
  auth_ = Auth::ready;
  state_expires_at_ = 0;
  persist();
  emit(option_update("my_id", integer_option(world_->me().id)));
  emit({{"@type", "updateUser"}, {"user", user_object(world_->me())}});
  emit(auth_state_update(auth_state_object()));
  host_.on_client_ready(*this);
}

void FakeClient::on_set_phone_number(const json& request, const FaultRule*) {
  // A phone number is accepted in any waiting state, so sending it again restarts the code wait
  // with a fresh expiry.
  if (auth_ != Auth::wait_phone && auth_ != Auth::wait_code && auth_ != Auth::wait_password) {
    answer_error(request, 400, "Call to setAuthenticationPhoneNumber unexpected");
    return;
  }
  const std::string phone = string_field(request, "phone_number");
  if (phone.empty()) {
    answer_error(request, 400, "Phone number must be non-empty");
    return;
  }
  const std::string& expected = world_->scenario().login.phone;
  // Numbers are compared by digits only, so "+55 11 98765-4321" matches "5511987654321". An empty
  // scenario phone accepts any number.
  if (!expected.empty() && digits_of(phone) != digits_of(expected)) {
    answer_error(request, 400, "PHONE_NUMBER_INVALID");
    return;
  }
  phone_ = phone;
  enter(Auth::wait_code);
  answer(request, ok_object());
}

void FakeClient::on_resend_code(const json& request, const FaultRule*) {
  if (auth_ != Auth::wait_code) {
    answer_error(request, 400, "Call to resendAuthenticationCode unexpected");
    return;
  }
  // Resending only renews the expiry and emits the code state again.
  enter(Auth::wait_code);
  answer(request, ok_object());
}

void FakeClient::on_check_code(const json& request, const FaultRule*) {
  if (auth_ != Auth::wait_code) {
    answer_error(request, 400, "Call to checkAuthenticationCode unexpected");
    return;
  }
  const std::string code = string_field(request, "code");
  const LoginSpec& login = world_->scenario().login;
  // The checks run in order: expiry, then empty, then mismatch. The code is compared exactly, with
  // no trimming.
  if (state_expires_at_ <= now_unix()) {
    answer_error(request, 400, "PHONE_CODE_EXPIRED");
  } else if (code.empty()) {
    answer_error(request, 400, "PHONE_CODE_EMPTY");
  } else if (code != login.code) {
    answer_error(request, 400, "PHONE_CODE_INVALID");
  } else {
    // A scenario without a password skips the password step.
    if (login.password.empty()) {
      become_ready();
    } else {
      enter(Auth::wait_password);
    }
    answer(request, ok_object());
  }
}

void FakeClient::on_check_password(const json& request, const FaultRule*) {
  if (auth_ != Auth::wait_password) {
    answer_error(request, 400, "Call to checkAuthenticationPassword unexpected");
    return;
  }
  if (string_field(request, "password") != world_->scenario().login.password) {
    answer_error(request, 400, "PASSWORD_HASH_INVALID");
    return;
  }
  become_ready();
  answer(request, ok_object());
}

void FakeClient::on_log_out(const json& request, const FaultRule*) {
  // Each of these three handlers answers ok before shutting down; they differ only in the flags
  // passed to shut_down.
  answer(request, ok_object());
  shut_down(true, true);
}

void FakeClient::on_destroy(const json& request, const FaultRule*) {
  answer(request, ok_object());
  shut_down(false, true);
}

void FakeClient::on_close(const json& request, const FaultRule*) {
  answer(request, ok_object());
  shut_down(false, false);
}

}  // namespace fake_td
