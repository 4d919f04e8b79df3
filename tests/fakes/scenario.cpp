/*
 * Turns the scenario JSON into a Scenario, filling each absent key with a default. load_scenario
 * reads the file with a parser callback that keeps every history message as text, hands the
 * document to parse_scenario, and turns any exception into a default scenario carrying the error
 * text. parse_scenario reads the root keys in turn and passes users, chats, login, liveness and
 * faults to small parsers that throw on values they cannot accept.
 */
#include "scenario.h"

#include <fstream>
#include <stdexcept>

namespace fake_td {
namespace {

// The account used when the scenario has no account key; parse_user starts from it, so any field
// left out keeps these values.
UserSpec default_account() {
  UserSpec account;
  account.id = 5000001;
  account.first_name = "Conta";
  account.last_name = "Teste";
  account.phone = "5511999990000";
  return account;
}

// Every field falls back to the one in defaults, so the same parser serves the account, seeded
// from default_account, and other users, seeded from an empty UserSpec whose id of 0 forces each
// of them to give one.
UserSpec parse_user(const json& value, const UserSpec& defaults) {
  UserSpec user = defaults;
  user.id = value.value("id", defaults.id);
  user.first_name = value.value("first_name", defaults.first_name);
  user.last_name = value.value("last_name", defaults.last_name);
  user.username = value.value("username", defaults.username);
  user.phone = value.value("phone", defaults.phone);
  user.bot = value.value("bot", defaults.bot);
  user.deleted = value.value("deleted", defaults.deleted);
  if (user.id <= 0) throw std::runtime_error("a user needs a positive id");
  return user;
}

// Only these four exact names are accepted; any other spelling or case throws.
ChatKind parse_kind(const std::string& text) {
  if (text == "private") return ChatKind::private_chat;
  if (text == "basic_group") return ChatKind::basic_group;
  if (text == "supergroup") return ChatKind::supergroup;
  if (text == "channel") return ChatKind::channel;
  throw std::runtime_error("unknown chat type \"" + text + "\"");
}

// Marked ids carry the kind: users positive, basic groups negative, supergroups and channels
// below -10^12. A mismatch means the scenario was written wrongly.
void check_marked_id(const ChatSpec& chat) {
  constexpr int64_t kChannelBase = -1000000000000;
  bool ok = false;
  switch (chat.kind) {
    case ChatKind::private_chat:
      ok = chat.id > 0;
      break;
    case ChatKind::basic_group:
      ok = chat.id < 0 && chat.id > kChannelBase;
      break;
    case ChatKind::supergroup:
    case ChatKind::channel:
      // An id exactly at the base fits neither basic groups nor channels, so it is rejected.
      ok = chat.id < kChannelBase;
      break;
  }
  if (!ok)
    throw std::runtime_error("chat id " + std::to_string(chat.id) + " does not fit its type");
}

// Takes the entry by non-const reference so its history can be moved out instead of copied; id is
// required and throws when absent, while type defaults to supergroup.
ChatSpec parse_chat(json& value) {
  ChatSpec chat;
  chat.id = value.at("id").get<int64_t>();
  chat.kind = parse_kind(value.value("type", std::string("supergroup")));
  chat.title = value.value("title", std::string());
  chat.username = value.value("username", std::string());
  chat.archived = value.value("archived", false);
  chat.member_count = value.value("member_count", 0);
  chat.bot = value.value("bot", false);
  if (value.contains("history")) chat.history = std::move(value["history"]);
  // An absent history stays the empty array; one given as an object or a string is rejected.
  if (!chat.history.is_array()) throw std::runtime_error("history must be an array");
  // For example, a basic_group with id -5 passes, while the same group with id 5 throws.
  check_marked_id(chat);
  return chat;
}

// Each message of a chat's history is kept as its JSON text while the document is read: a
// scenario may hold a hundred thousand of them, and a parsed object costs several times its text.
// Depths as the parser counts them: keys of the root are at 1, keys of a chat at 3, a message of
// its history ends at 4.
bool keep_history_compact(int depth, json::parse_event_t event, json& parsed) {
  // One slot per depth remembers the last key seen there; the array lives across callback calls,
  // and each thread keeps its own.
  static thread_local std::string keys[4];
  if (event == json::parse_event_t::key && depth < 4) {
    keys[depth] = parsed.get<std::string>();
  } else if (event == json::parse_event_t::object_end && depth == 4 && keys[1] == "chats" &&
             keys[3] == "history") {
    parsed = parsed.dump();
  }
  // Returning true keeps every element: the callback only rewrites values, it never drops any.
  return true;
}

// Starts from LoginSpec's own initial values and overrides only the keys present.
LoginSpec parse_login(const json& value) {
  LoginSpec login;
  login.code = value.value("code", login.code);
  login.password = value.value("password", login.password);
  login.password_hint = value.value("password_hint", login.password_hint);
  login.phone = value.value("phone", login.phone);
  login.signed_in = value.value("signed_in", login.signed_in);
  login.code_ttl_seconds = value.value("code_ttl_seconds", login.code_ttl_seconds);
  login.password_ttl_seconds = value.value("password_ttl_seconds", login.password_ttl_seconds);
  return login;
}

// The first action key found wins, in the order error, never_answer, delay_ms,
// send_outcome_delay_ms, send_failed; a rule carrying both error and delay_ms therefore only
// errors.
FaultRule parse_fault(const json& value) {
  FaultRule rule;
  rule.method = value.at("method").get<std::string>();
  rule.when = value.value("when", json::object());
  rule.text_contains = value.value("text_contains", std::string());
  rule.times = value.value("times", -1);
  if (value.contains("error")) {
    rule.action = FaultRule::Action::error;
    // The code defaults to 400, but the message is required and throws when absent.
    rule.code = value["error"].value("code", 400);
    rule.message = value["error"].at("message").get<std::string>();
  } else if (value.value("never_answer", false)) {
    rule.action = FaultRule::Action::never_answer;
  } else if (value.contains("delay_ms")) {
    rule.action = FaultRule::Action::delay;
    rule.delay_ms = value["delay_ms"].get<int>();
  } else if (value.contains("send_outcome_delay_ms")) {
    rule.action = FaultRule::Action::late_outcome;
    rule.delay_ms = value["send_outcome_delay_ms"].get<int>();
  } else if (value.contains("send_failed")) {
    rule.action = FaultRule::Action::send_failed;
    rule.code = value["send_failed"].value("code", 400);
    rule.message = value["send_failed"].at("message").get<std::string>();
  } else {
    throw std::runtime_error("fault rule for " + rule.method + " has no action");
  }
  return rule;
}

}  // namespace

// Accepts a bare string such as "never" or an object with a mode key; only the error mode reads
// code and message from the object, and the other modes ignore extra keys.
Liveness Liveness::parse(const json& value) {
  Liveness liveness;
  const std::string mode =
      value.is_object() ? value.at("mode").get<std::string>() : value.get<std::string>();
  if (mode == "ok") {
    liveness.mode = Mode::ok;
  } else if (mode == "error") {
    liveness.mode = Mode::error;
    if (value.is_object()) {
      liveness.code = value.value("code", liveness.code);
      liveness.message = value.value("message", liveness.message);
    }
  } else if (mode == "never") {
    liveness.mode = Mode::never;
  } else if (mode == "revoked") {
    liveness.mode = Mode::revoked;
  } else {
    throw std::runtime_error("unknown liveness \"" + mode + "\"");
  }
  return liveness;
}

// Takes the document by value so that each chat's history can be moved out of it.
Scenario parse_scenario(json document) {
  if (!document.is_object()) throw std::runtime_error("the scenario must be a JSON object");
  Scenario scenario;
  scenario.account = parse_user(document.value("account", json::object()), default_account());
  for (const json& user : document.value("users", json::array())) {
    scenario.users.push_back(parse_user(user, UserSpec{}));
  }
  if (document.contains("chats")) {
    if (!document["chats"].is_array()) throw std::runtime_error("chats must be an array");
    for (json& chat : document["chats"]) scenario.chats.push_back(parse_chat(chat));
  }
  scenario.login = parse_login(document.value("login", json::object()));
  scenario.connection = document.value("connection", scenario.connection);
  if (document.contains("liveness")) scenario.liveness = Liveness::parse(document["liveness"]);
  // The history limits default to 1 for first_call_max and 50 for max_per_call when the object or
  // a key is missing.
  const json history = document.value("history", json::object());
  scenario.history_first_call_max = history.value("first_call_max", 1);
  scenario.history_max_per_call = history.value("max_per_call", 50);
  scenario.chats_per_load = document.value("chats_per_load", scenario.chats_per_load);
  scenario.lock_wait_ms = document.value("lock_wait_ms", scenario.lock_wait_ms);
  // Each live entry keeps all its keys but after_ms, which becomes the delay; for example,
  // {after_ms: 200, x: 1} yields a delay of 200 and an event of {x: 1}, and a missing after_ms
  // gives 0.
  for (const json& entry : document.value("live", json::array())) {
    LiveEvent event{entry.value("after_ms", 0), entry};
    event.event.erase("after_ms");
    scenario.live.push_back(std::move(event));
  }
  for (const json& fault : document.value("faults", json::array())) {
    scenario.faults.push_back(parse_fault(fault));
  }
  return scenario;
}

Scenario load_scenario(const std::string& path) {
  // An empty path gives the all-default scenario without touching the disk.
  if (path.empty()) return parse_scenario(json::object());
  try {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    // The callback runs while parsing, so fully parsed histories never exist in memory all at
    // once.
    return parse_scenario(json::parse(file, keep_history_compact));
  } catch (const std::exception& error) {
    // A failure to open, parse or validate yields the defaults plus the error text instead of
    // propagating, which keeps the no-throw promise.
    Scenario broken = parse_scenario(json::object());
    broken.error = error.what();
    return broken;
  }
}

}  // namespace fake_td
