// One TDLib client instance: its authorization state machine, its session folder, what it has
// learnt about chats, and the answers to its requests. All members run under the engine's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "folder_lock.h"
#include "session_folder.h"
#include "world.h"

namespace fake_td {

// What a client needs from the engine that owns it.
class FakeClient;

class ClientHost {
 public:
  virtual ~ClientHost() = default;
  virtual void emit(int client_id, json event) = 0;
  // An event already serialised, without its closing brace; the host adds @client_id.
  virtual void emit_serialized(int client_id, std::string open_event) = 0;
  virtual void schedule(int delay_ms, std::function<void()> task) = 0;
  virtual void record(const std::string& path, const json& line) = 0;
  virtual void on_client_started(World& world) = 0;  // setTdlibParameters succeeded
  virtual void on_client_ready(FakeClient& client) = 0;
};

class FakeClient {
 public:
  FakeClient(int id, std::shared_ptr<World> world, ClientHost& host, std::string record_path);

  // A request from td_send, already parsed.
  void handle(const json& request);

  // Events of the world, for clients that are Ready.
  void deliver_new_message(const StoredMessage& message);
  void deliver_edit(const StoredMessage& message, bool content_only);
  void set_connection(const std::string& state);
  void revoke_session();

  World& world() { return *world_; }
  bool ready() const { return auth_ == Auth::ready; }
  bool open() const { return auth_ != Auth::closed; }

 private:
  enum class Auth {
    wait_parameters,
    wait_phone,
    wait_code,
    wait_password,
    ready,
    logging_out,
    closing,
    closed
  };
  enum class Access { any, after_parameters, ready };
  using HandlerFn = void (FakeClient::*)(const json& request, const FaultRule* fault);
  struct Handler {
    HandlerFn fn;
    Access access;
    bool needs_network;
  };
  static const std::map<std::string, Handler, std::less<>>& handlers();

  // Answers and bookkeeping (fake_client.cpp).
  void dispatch(const json& request, const FaultRule* fault);
  void run_handler(const Handler& handler, const json& request, const FaultRule* fault);
  void answer(const json& request, json result);
  void answer_error(const json& request, int code, std::string_view message);
  // Answers with an object already serialised, without its closing brace.
  void answer_serialized(const json& request, std::string open_object);
  void emit(json event);
  void record(json line);
  void record_request(const json& request);
  uint64_t hold(const json& request);
  bool release(uint64_t token);
  void abort_pending();
  void shut_down(bool logging_out, bool wipe_login);
  void persist();

  // Start-up and authorization (client_auth.cpp).
  void on_set_tdlib_parameters(const json& request, const FaultRule* fault);
  void attempt_lock(uint64_t token, json request, int64_t deadline_ms);
  void start_session(const json& request);
  json auth_state_object() const;
  void enter(Auth state);
  void become_ready();
  void on_set_phone_number(const json& request, const FaultRule* fault);
  void on_resend_code(const json& request, const FaultRule* fault);
  void on_check_code(const json& request, const FaultRule* fault);
  void on_check_password(const json& request, const FaultRule* fault);
  void on_log_out(const json& request, const FaultRule* fault);
  void on_destroy(const json& request, const FaultRule* fault);
  void on_close(const json& request, const FaultRule* fault);

  // Options, acknowledgements and liveness (client_status.cpp).
  void on_get_authorization_state(const json& request, const FaultRule* fault);
  void on_get_option(const json& request, const FaultRule* fault);
  void on_ok(const json& request, const FaultRule* fault);
  void on_liveness(const json& request, const FaultRule* fault);

  // Users and chats (client_chats.cpp).
  bool reach_chat(int64_t chat_id);
  void learn_chat(const ChatSpec& chat);
  void announce_chat(const ChatSpec& chat);
  const ChatSpec* chat_for(const json& request);
  void on_get_me(const json& request, const FaultRule* fault);
  void on_get_user(const json& request, const FaultRule* fault);
  void on_load_chats(const json& request, const FaultRule* fault);
  void on_get_chats(const json& request, const FaultRule* fault);
  void on_get_chat(const json& request, const FaultRule* fault);
  void on_get_supergroup(const json& request, const FaultRule* fault);
  void on_get_basic_group(const json& request, const FaultRule* fault);
  void on_create_private_chat(const json& request, const FaultRule* fault);

  // Messages (client_messages.cpp).
  void on_get_chat_history(const json& request, const FaultRule* fault);
  void on_get_message(const json& request, const FaultRule* fault);
  void on_get_message_link(const json& request, const FaultRule* fault);
  void on_send_message(const json& request, const FaultRule* fault);
  void finish_send(const StoredMessage& pending, const FaultRule* fault);

  const int id_;
  std::shared_ptr<World> world_;
  ClientHost& host_;

  Auth auth_ = Auth::wait_parameters;
  bool started_ = false;
  bool parameters_set_ = false;
  bool parameters_pending_ = false;
  std::string directory_;
  int64_t api_id_ = 0;
  std::string api_hash_;
  bool chat_database_ = false;
  FolderLock lock_;
  std::string phone_;
  int64_t state_expires_at_ = 0;

  std::string record_path_;
  std::vector<json> unrecorded_;  // requests seen before the record path was known

  std::map<uint64_t, json> pending_;  // requests still owed an answer
  uint64_t next_token_ = 1;
  std::vector<uint64_t> waiting_for_network_;

  std::set<int64_t> known_chats_;      // chats this session may use
  std::set<int64_t> announced_chats_;  // chats sent to this client in updateNewChat
  bool known_chats_dirty_ = false;
  std::map<std::string, size_t> loaded_per_list_;
  std::set<int64_t> history_started_;  // chats whose first history page was served
  int64_t temporary_ids_ = 0;
};

int64_t now_ms();
int64_t now_unix();

}  // namespace fake_td
