// The scenario a fake TDLib process plays: the account, its chats with their history, the login,
// the scripted live events and the injected faults. Parsed once from the JSON file that the test
// names; every key is optional (see README.md for the format).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fake_td {

using json = nlohmann::json;

struct UserSpec {
  int64_t id = 0;
  std::string first_name;
  std::string last_name;
  std::string username;
  std::string phone;
  bool bot = false;
  bool deleted = false;
};

enum class ChatKind { private_chat, basic_group, supergroup, channel };

struct ChatSpec {
  int64_t id = 0;
  ChatKind kind = ChatKind::supergroup;
  std::string title;
  std::string username;
  bool archived = false;
  int member_count = 0;
  bool bot = false;
  // Message specs, chat_id implied; each an object or its JSON text. Emptied once the world has
  // stored them.
  json history = json::array();
};

struct LoginSpec {
  std::string code = "12345";
  std::string password;  // empty: the account has no two-step password
  std::string password_hint;
  std::string phone;  // empty: any phone number is accepted
  bool signed_in = false;
  int code_ttl_seconds = 300;
  int password_ttl_seconds = 86400;
};

// How the liveness probes (getAccountTtl, testNetwork) are answered.
struct Liveness {
  enum class Mode { ok, error, never, revoked };
  Mode mode = Mode::ok;
  int code = 500;
  std::string message = "Connection closed";

  static Liveness parse(const json& value);  // throws std::runtime_error
};

struct FaultRule {
  enum class Action { error, never_answer, delay, send_failed, late_outcome };
  std::string method;
  json when = json::object();
  std::string text_contains;
  int times = -1;  // -1: every matching request
  Action action = Action::error;
  int code = 400;
  std::string message;
  int delay_ms = 0;
};

struct LiveEvent {
  int after_ms = 0;
  json event;  // one event object as in the inbox
};

struct Scenario {
  UserSpec account;
  std::vector<UserSpec> users;
  std::vector<ChatSpec> chats;
  LoginSpec login;
  std::string connection = "ready";
  Liveness liveness;
  int history_first_call_max = 1;
  int history_max_per_call = 50;
  int chats_per_load = 100;
  int lock_wait_ms = 300;
  std::vector<LiveEvent> live;
  std::vector<FaultRule> faults;
  // Non-empty when the file could not be read or parsed; the client then refuses to start.
  std::string error;
};

// Reads the scenario file; an empty path gives the defaults. Never throws: a bad file yields a
// scenario whose `error` says why.
Scenario load_scenario(const std::string& path);

// Throws std::runtime_error (or a json exception) on a malformed document.
Scenario parse_scenario(json document);

}  // namespace fake_td
