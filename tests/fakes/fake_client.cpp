/*
 * Dispatches one client's requests and produces its answers and updates. handle records each
 * request, refuses everything once closed, and sends the first authorization state on the first
 * request. dispatch then checks the handler table's access level and applies any scripted fault,
 * and run_handler either calls the handler or parks the request until the connection is ready.
 * Held requests live in pending_ under tokens, so a delay, a network wait or a shutdown can later
 * run, drop or abort them. Every answer and update goes out through the host, and persist writes
 * the login and known chats after handlers that change them.
 */
#include "fake_client.h"

#include <unistd.h>

#include <chrono>

#include "td_objects.h"

namespace fake_td {

// Monotonic milliseconds, unaffected by changes to the wall clock.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Wall-clock seconds, used as message dates.
int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FakeClient::FakeClient(int id, std::shared_ptr<World> world, ClientHost& host,
                       std::string record_path)
    : id_(id), world_(std::move(world)), host_(host), record_path_(std::move(record_path)) {}

// Access: `any` works before setTdlibParameters, `after_parameters` in every auth state, `ready`
// only once signed in (else 401). Network methods wait while the connection is not ready, as
// TDLib has no time limit of its own.
const std::map<std::string, FakeClient::Handler, std::less<>>& FakeClient::handlers() {
  using F = FakeClient;
  // The third field marks the methods that wait for a ready connection: the login steps,
  // testNetwork and getAccountTtl.
  static const std::map<std::string, Handler, std::less<>> table = {
      {"close", {&F::on_close, Access::any, false}},
      {"getOption", {&F::on_get_option, Access::any, false}},
      {"getAuthorizationState", {&F::on_get_authorization_state, Access::any, false}},
      {"setLogVerbosityLevel", {&F::on_ok, Access::any, false}},
      {"setLogStream", {&F::on_ok, Access::any, false}},
      {"setTdlibParameters", {&F::on_set_tdlib_parameters, Access::any, false}},
      {"setAuthenticationPhoneNumber", {&F::on_set_phone_number, Access::after_parameters, true}},
      {"resendAuthenticationCode", {&F::on_resend_code, Access::after_parameters, true}},
      {"checkAuthenticationCode", {&F::on_check_code, Access::after_parameters, true}},
      {"checkAuthenticationPassword", {&F::on_check_password, Access::after_parameters, true}},
      {"logOut", {&F::on_log_out, Access::after_parameters, false}},
      {"destroy", {&F::on_destroy, Access::after_parameters, false}},
      {"setOption", {&F::on_ok, Access::after_parameters, false}},
      {"setNetworkType", {&F::on_ok, Access::after_parameters, false}},
      {"testNetwork", {&F::on_liveness, Access::after_parameters, true}},
      {"getAccountTtl", {&F::on_liveness, Access::ready, true}},
      {"testGetDifference", {&F::on_ok, Access::ready, false}},
      {"openChat", {&F::on_ok, Access::ready, false}},
      {"closeChat", {&F::on_ok, Access::ready, false}},
      {"viewMessages", {&F::on_ok, Access::ready, false}},
      {"getMe", {&F::on_get_me, Access::ready, false}},
      {"getUser", {&F::on_get_user, Access::ready, false}},
      {"loadChats", {&F::on_load_chats, Access::ready, false}},
      {"getChats", {&F::on_get_chats, Access::ready, false}},
      {"getChat", {&F::on_get_chat, Access::ready, false}},
      {"getSupergroup", {&F::on_get_supergroup, Access::ready, false}},
      {"getBasicGroup", {&F::on_get_basic_group, Access::ready, false}},
      {"createPrivateChat", {&F::on_create_private_chat, Access::ready, false}},
      {"getChatHistory", {&F::on_get_chat_history, Access::ready, false}},
      {"getMessage", {&F::on_get_message, Access::ready, false}},
      {"getMessageLocally", {&F::on_get_message, Access::ready, false}},
      {"getMessageLink", {&F::on_get_message_link, Access::ready, false}},
      {"sendMessage", {&F::on_send_message, Access::ready, false}},
  };
  return table;
}

void FakeClient::handle(const json& request) {
  record_request(request);
  if (auth_ == Auth::closed) {
    answer_error(request, 500, "Request aborted");
    return;
  }
  if (!started_) {
    started_ = true;
    // The first request of any kind, even an unscripted one, triggers WaitTdlibParameters before
    // its own answer.
    emit(auth_state_update(simple_auth_state("authorizationStateWaitTdlibParameters")));
  }
  dispatch(request, nullptr);
}

void FakeClient::dispatch(const json& request, const FaultRule*) {
  const std::string type = request["@type"].get<std::string>();
  const auto found = handlers().find(type);
  // An unknown method counts as not early, so before setTdlibParameters it gets the parameters
  // error rather than the not-scripted one.
  const bool early = found != handlers().end() && found->second.access == Access::any;
  if (!parameters_set_ && !early) {
    answer_error(request, 400,
                 "Initialization parameters are needed: call setTdlibParameters first");
    return;
  }
  if (found == handlers().end()) {
    answer_error(request, 400, "Fake TDLib: method " + type + " is not scripted");
    return;
  }
  const Handler& handler = found->second;
  if (handler.access == Access::ready && auth_ != Auth::ready) {
    answer_error(request, 401, "Unauthorized");
    return;
  }
  // Faults are looked up only after the access checks pass, so a faulted method still fails with
  // 401 when not signed in.
  const FaultRule* fault = world_->match_fault(request);
  if (fault) {
    switch (fault->action) {
      case FaultRule::Action::error:
        answer_error(request, fault->code, fault->message);
        return;
      case FaultRule::Action::never_answer:
        hold(request);
        return;
      case FaultRule::Action::delay: {
        const uint64_t token = hold(request);
        // The request is captured by value and the handler by reference into the static table; the
        // task runs only if the token is still pending and the client open, and passes no fault so
        // the delay does not repeat.
        host_.schedule(fault->delay_ms, [this, token, request, &handler] {
          if (release(token) && open()) run_handler(handler, request, nullptr);
        });
        return;
      }
      case FaultRule::Action::send_failed:
      case FaultRule::Action::late_outcome:
        break;  // the handler reports the outcome in its own update
    }
  }
  run_handler(handler, request, fault);
}

void FakeClient::run_handler(const Handler& handler, const json& request, const FaultRule* fault) {
  // A network method while disconnected is held and its token queued; set_connection replays it
  // once the state becomes ready.
  if (handler.needs_network && world_->connection != "ready") {
    waiting_for_network_.push_back(hold(request));
    return;
  }
  (this->*handler.fn)(request, fault);
  // Writes the session after any handler that learned new chats.
  if (known_chats_dirty_) persist();
}

void FakeClient::answer(const json& request, json result) {
  if (request.contains("@extra")) result["@extra"] = request["@extra"];
  emit(std::move(result));
}

void FakeClient::answer_error(const json& request, int code, std::string_view message) {
  answer(request, error_object(code, message));
}

void FakeClient::answer_serialized(const json& request, std::string open_object) {
  // @extra is appended as text; the host adds @client_id and the closing brace.
  if (request.contains("@extra")) open_object += ",\"@extra\":" + dump_json(request["@extra"]);
  host_.emit_serialized(id_, std::move(open_object));
}

void FakeClient::emit(json event) {
  event["@client_id"] = id_;
  host_.emit(id_, std::move(event));
}

void FakeClient::record(json line) {
  // Without a record path the tagged lines stay in unrecorded_.
  line["pid"] = static_cast<int64_t>(::getpid());
  line["client_id"] = id_;
  line["time"] =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (record_path_.empty()) {
    unrecorded_.push_back(std::move(line));
  } else {
    host_.record(record_path_, line);
  }
}

void FakeClient::record_request(const json& request) {
  record({{"kind", "request"}, {"request", request}});
}

uint64_t FakeClient::hold(const json& request) {
  // Tokens only grow and are never reused, so releasing an aborted token finds nothing.
  const uint64_t token = next_token_++;
  pending_.emplace(token, request);
  return token;
}

// True only the first time; a token already run or aborted gives false.
bool FakeClient::release(uint64_t token) { return pending_.erase(token) > 0; }

void FakeClient::abort_pending() {
  std::map<uint64_t, json> owed;
  // Swapping empties pending_ before answering, so each held request gets one 500 answer.
  owed.swap(pending_);
  waiting_for_network_.clear();
  for (const auto& [token, request] : owed) answer_error(request, 500, "Request aborted");
}

// Pending requests are aborted before Closing is reported, and with wipe_login the session is
// saved with no login and no known chats.
void FakeClient::shut_down(bool logging_out, bool wipe_login) {
  if (logging_out) {
    auth_ = Auth::logging_out;
    emit(auth_state_update(simple_auth_state("authorizationStateLoggingOut")));
  }
  abort_pending();
  if (wipe_login && parameters_set_) {
    known_chats_.clear();
    state_expires_at_ = 0;
    auth_ = Auth::closing;  // persists as "no login"
    persist();
  }
  auth_ = Auth::closing;
  emit(auth_state_update(simple_auth_state("authorizationStateClosing")));
  // Unlocked before Closed is reported: TDLib lets a new client open the folder from then on.
  lock_.unlock();
  auth_ = Auth::closed;
  emit(auth_state_update(simple_auth_state("authorizationStateClosed")));
}

void FakeClient::persist() {
  known_chats_dirty_ = false;
  // Nothing is written before setTdlibParameters, yet the dirty flag is cleared either way.
  if (!parameters_set_) return;
  SessionState state;
  switch (auth_) {
    case Auth::wait_code:
      state.auth = "wait_code";
      break;
    case Auth::wait_password:
      state.auth = "wait_password";
      break;
    case Auth::ready:
      state.auth = "ready";
      break;
    // Any other state, including closing, leaves state.auth at its default.
    default:
      break;
  }
  state.phone = phone_;
  state.api_id = api_id_;
  state.api_hash = api_hash_;
  state.expires_at = state_expires_at_;
  // Known chats are saved only when the chat database is on.
  if (chat_database_) state.known_chat_ids = known_chats_;
  write_session_state(directory_, state);
}

void FakeClient::deliver_new_message(const StoredMessage& message) {
  // Only a signed-in client gets live messages.
  if (!ready()) return;
  // A chat this client has not announced is learned before its message is sent.
  if (!announced_chats_.count(message.chat_id)) {
    if (const ChatSpec* chat = world_->find_chat(message.chat_id)) learn_chat(*chat);
  }
  // Serialised directly: live messages are the bulk of the traffic.
  host_.emit_serialized(id_, R"({"@type":"updateNewMessage","message":)" + message_json(message));
  if (known_chats_dirty_) persist();
}

// TDLib reports an edit as the new content first and the edit itself second; a content change
// without an edit (a link preview loading) comes alone.
void FakeClient::deliver_edit(const StoredMessage& message, bool content_only) {
  if (!ready()) return;
  // new_content is parsed back from content_json so it nests as an object.
  emit({{"@type", "updateMessageContent"},
        {"chat_id", message.chat_id},
        {"message_id", message.id},
        {"new_content", json::parse(content_json(message))}});
  if (content_only) return;
  emit({{"@type", "updateMessageEdited"},
        {"chat_id", message.chat_id},
        {"message_id", message.id},
        {"edit_date", message.edit_date},
        {"reply_markup", nullptr}});
}

void FakeClient::set_connection(const std::string& state) {
  // No update before parameters are set or after closing.
  if (!parameters_set_ || !open()) return;
  emit(connection_state_update(state));
  if (state != "ready") return;
  std::vector<uint64_t> waiting;
  // Swapped out before replay, so requests that run_handler holds again land in the new list
  // instead of this loop.
  waiting.swap(waiting_for_network_);
  for (const uint64_t token : waiting) {
    const auto found = pending_.find(token);
    // Tokens already aborted are skipped.
    if (found == pending_.end()) continue;
    const json request = found->second;
    pending_.erase(found);
    const auto handler = handlers().find(request["@type"].get<std::string>());
    // The replay repeats neither the access check nor the fault.
    if (handler != handlers().end()) run_handler(handler->second, request, nullptr);
  }
}

void FakeClient::revoke_session() {
  // Only a signed-in client is revoked; any other client is left as it is.
  if (ready()) shut_down(true, true);
}

}  // namespace fake_td
