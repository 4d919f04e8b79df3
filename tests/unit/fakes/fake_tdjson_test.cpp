// Drives the fake libtdjson through its C interface, as the adapter will: a login spread over
// several clients, the chat list and history, sending, the folder lock, the inbox and liveness.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "platform/shared_library.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace tarvix::test {
namespace {

using json = nlohmann::json;

// The fake library, loaded once per process, with a queue of events not yet looked at.
class FakeTd {
 public:
  static FakeTd& get() {
    // Never deleted and shared by every test in the process, so events left in the backlog by one
    // test stay visible to later ones.
    static FakeTd* instance = new FakeTd;
    return *instance;
  }

  int create() { return create_(); }

  // Sends a request and waits for its own answer; events met on the way are kept.
  json request(int client, json request, double timeout = 5) {
    return answer(send(client, std::move(request)), timeout);
  }

  // Sends without waiting; returns the @extra that marks the answer.
  std::string send(int client, json request) {
    // The counter is shared across clients and tests, so tags are unique per process: the first
    // call gives "req-1", the next "req-2"; any @extra the caller set is overwritten.
    const std::string extra = "req-" + std::to_string(++next_extra_);
    request["@extra"] = extra;
    send_(client, request.dump().c_str());
    return extra;
  }

  json answer(const std::string& extra, double timeout = 5) {
    // Events without @extra yield a null json, which never equals a string, so updates never match
    // an answer.
    return wait([&](const json& e) { return e.value("@extra", json()) == extra; }, timeout);
  }

  json wait_update(int client, const std::string& type, double timeout = 5) {
    return wait(
        [&](const json& e) {
          // Requiring no @extra keeps a request's answer from being taken as an update of the same
          // type.
          return e["@client_id"] == client && e["@type"] == type && !e.contains("@extra");
        },
        timeout);
  }

  json wait_auth_state(int client, const std::string& state, double timeout = 5) {
    return wait(
        [&](const json& e) {
          // Only the named state matches; other states met on the way are kept in the backlog.
          return e["@client_id"] == client && e["@type"] == "updateAuthorizationState" &&
                 e["authorization_state"]["@type"] == state;
        },
        timeout);
  }

  // Returns the first kept or new event that matches; throws after `timeout` seconds.
  template <typename Match>
  json wait(Match match, double timeout) {
    // The backlog is searched first, oldest first, so an event received while waiting for
    // something else is still found; erasing it means each event is consumed once.
    for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
      if (match(*it)) {
        json found = *it;
        backlog_.erase(it);
        return found;
      }
    }
    // The timeout is in seconds as a double, so 0.2 gives a 200 ms deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each poll waits at most 50 ms, so the deadline is checked at least that often; a null
      // result means nothing arrived.
      const char* text = receive_(0.05);
      if (!text) continue;
      json event = json::parse(text);
      if (match(event)) return event;
      // Unmatched events are kept in arrival order for later waits.
      backlog_.push_back(std::move(event));
    }
    // Events received before the throw stay in the backlog, so a timed-out answer can still be
    // found by a later wait with a longer timeout.
    throw std::runtime_error("no matching event in time");
  }

  std::string execute(const json& request) { return execute_(request.dump().c_str()); }

 private:
  FakeTd() {
    // TARVIX_TEST_FAKE_TDJSON is a build-time path; a load failure throws with the loader's
    // message from the first get().
    auto loaded = platform::load_library(common::path_from_utf8(TARVIX_TEST_FAKE_TDJSON));
    if (!loaded.handle) throw std::runtime_error(loaded.error);
    void* library = loaded.handle;
    create_ =
        reinterpret_cast<int (*)()>(platform::library_function(library, "td_create_client_id"));
    send_ = reinterpret_cast<void (*)(int, const char*)>(
        platform::library_function(library, "td_send"));
    receive_ = reinterpret_cast<const char* (*)(double)>(
        platform::library_function(library, "td_receive"));
    execute_ = reinterpret_cast<const char* (*)(const char*)>(
        platform::library_function(library, "td_execute"));
  }

  int (*create_)() = nullptr;
  void (*send_)(int, const char*) = nullptr;
  const char* (*receive_)(double) = nullptr;
  const char* (*execute_)(const char*) = nullptr;
  // Events already received but not yet taken by any wait.
  std::deque<json> backlog_;
  int next_extra_ = 0;
};

class FakeTdjsonTest : public ::testing::Test {
 protected:
  // Writes the scenario into the test's folder and points the fake at it and at a record file; the
  // inbox variable is cleared, so tests that need one set it after this call.
  void use_scenario(const json& scenario) {
    const auto path = dir_.path() / "scenario.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any client reads it.
    std::ofstream(path) << scenario.dump();
    env_.set("TARVIX_FAKE_TD_SCENARIO", path.string());
    env_.set("TARVIX_FAKE_TD_RECORD", record_path());
    env_.unset("TARVIX_FAKE_TD_INBOX");
  }

  // Every client in a test uses this one database folder, which is what carries login state
  // between clients and makes the folder lock apply.
  std::string session() const { return (dir_.path() / "monitor_bug").string(); }
  std::string record_path() const { return (dir_.path() / "record.jsonl").string(); }

  json parameters() const {
    return {{"@type", "setTdlibParameters"}, {"database_directory", session()},
            {"use_message_database", true},  {"api_id", 12345},
            {"api_hash", "abc123"},          {"system_language_code", "pt"},
            {"device_model", "Teste"},       {"application_version", "1.0"}};
  }

  // A new client with parameters set; returns the auth state it reports.
  std::string start(int& client) {
    client = td_.create();
    // A new TDLib client only starts working after its first request, so one is sent before
    // waiting for the first auth state.
    td_.request(client, {{"@type", "getOption"}, {"name", "version"}});
    td_.wait_auth_state(client, "authorizationStateWaitTdlibParameters");
    const json ok = td_.request(client, parameters());
    EXPECT_EQ(ok["@type"], "ok") << ok;
    // Takes the first state after parameters, whatever it is, so callers can see where a saved
    // login resumes.
    const json state = td_.wait(
        [&](const json& e) {
          return e["@client_id"] == client && e["@type"] == "updateAuthorizationState" &&
                 e["authorization_state"]["@type"] != "authorizationStateWaitTdlibParameters";
        },
        5);
    return state["authorization_state"]["@type"];
  }

  void close(int client) {
    EXPECT_EQ(td_.request(client, {{"@type", "close"}})["@type"], "ok");
    // Waiting for Closed releases the folder before the next start on the same session.
    td_.wait_auth_state(client, "authorizationStateClosed");
  }

  // Reads the whole record file on each call and keeps entries of one kind in file order.
  std::vector<json> record_lines(const std::string& kind) const {
    std::vector<json> lines;
    std::ifstream file(record_path());
    for (std::string line; std::getline(file, line);) {
      json entry = json::parse(line);
      if (entry["kind"] == kind) lines.push_back(entry);
    }
    return lines;
  }

  TempDir dir_;
  EnvGuard env_;
  FakeTd& td_ = FakeTd::get();
};

// Four chats, one of them archived; only the supergroup has a username and history, and message 4
// has a caption rather than text.
const json kSignedIn = {
    {"account", {{"id", 5000001}, {"first_name", "Ana"}, {"username", "ana"}}},
    {"login", {{"signed_in", true}}},
    {"chats",
     {{{"id", -1001000000001},
       {"type", "supergroup"},
       {"title", "Vagas"},
       {"username", "vagas"},
       {"history",
        {{{"server_id", 1}, {"text", "um"}},
         {{"server_id", 2}, {"text", "dois"}},
         {{"server_id", 3}, {"text", "tres"}},
         {{"server_id", 4}, {"caption", "quatro"}},
         {{"server_id", 5}, {"text", "cinco"}}}}},
      {{"id", -1002000000002}, {"type", "channel"}, {"title", "Canal"}},
      {{"id", -4001}, {"type", "basic_group"}, {"title", "Familia"}, {"archived", true}},
      {{"id", 6000001}, {"type", "private"}, {"title", "Bruno Lima"}}}}};

// Each close and start resumes the login where the previous client left it, as the state lives in
// the shared folder.
TEST_F(FakeTdjsonTest, LoginCarriesOverFromClientToClientOnOneFolder) {
  use_scenario(
      {{"login", {{"code", "24680"}, {"password", " segredo "}, {"password_hint", "gato"}}}});
  int client = 0;
  ASSERT_EQ(start(client), "authorizationStateWaitPhoneNumber");
  EXPECT_EQ(td_.request(client, {{"@type", "getMe"}})["code"], 401);
  EXPECT_EQ(td_.request(client, {{"@type", "setAuthenticationPhoneNumber"},
                                 {"phone_number", "+5511987654321"}})["@type"],
            "ok");
  close(client);

  ASSERT_EQ(start(client), "authorizationStateWaitCode");
  // The code is compared exactly: a leading space makes it invalid.
  EXPECT_EQ(
      td_.request(client, {{"@type", "checkAuthenticationCode"}, {"code", " 24680"}})["message"],
      "PHONE_CODE_INVALID");
  EXPECT_EQ(td_.request(client, {{"@type", "checkAuthenticationCode"}, {"code", "24680"}})["@type"],
            "ok");
  close(client);

  // The password is compared exactly too: the trimmed form is rejected and the padded one
  // accepted.
  ASSERT_EQ(start(client), "authorizationStateWaitPassword");
  EXPECT_EQ(td_.request(client, {{"@type", "checkAuthenticationPassword"},
                                 {"password", "segredo"}})["message"],
            "PASSWORD_HASH_INVALID");
  EXPECT_EQ(td_.request(client, {{"@type", "checkAuthenticationPassword"},
                                 {"password", " segredo "}})["@type"],
            "ok");
  td_.wait_auth_state(client, "authorizationStateReady");
  EXPECT_EQ(td_.request(client, {{"@type", "getMe"}})["id"], 5000001);
  close(client);

  // A fourth client on the same folder comes up already signed in.
  ASSERT_EQ(start(client), "authorizationStateReady");
  close(client);
  EXPECT_GE(record_lines("request").size(), 12u);
}

TEST_F(FakeTdjsonTest, ChatListsAndHistoryBehaveLikeTdlib) {
  use_scenario(kSignedIn);
  int client = 0;
  ASSERT_EQ(start(client), "authorizationStateReady");
  // Known chats stay unknown until the chat lists are loaded.
  EXPECT_EQ(td_.request(client, {{"@type", "getChat"}, {"chat_id", -1001000000001}})["message"],
            "Chat not found");

  std::vector<int64_t> main_chats;
  // Each loadChats call with limit 2 loads more of the main list until a 404 error ends it; the
  // chats themselves arrive as updateNewChat events kept in the backlog.
  for (;;) {
    const json answer =
        td_.request(client, {{"@type", "loadChats"}, {"chat_list", nullptr}, {"limit", 2}});
    if (answer["@type"] == "error") {
      EXPECT_EQ(answer["code"], 404);
      break;
    }
  }
  for (int i = 0; i < 3; ++i) {
    main_chats.push_back(td_.wait_update(client, "updateNewChat")["chat"]["id"]);
  }
  // Scenario order, without the archived basic group.
  EXPECT_EQ(main_chats, (std::vector<int64_t>{-1001000000001, -1002000000002, 6000001}));
  const json archive = td_.request(
      client,
      {{"@type", "getChats"}, {"chat_list", {{"@type", "chatListArchive"}}}, {"limit", 10}});
  EXPECT_EQ(archive["chat_ids"], json::array({-4001}));

  const json channel = td_.request(client, {{"@type", "getChat"}, {"chat_id", -1002000000002}});
  EXPECT_EQ(channel["type"]["is_channel"], true);
  // The channel's chat id -1002000000002 maps to supergroup id 2000000002.
  EXPECT_EQ(channel["type"]["supergroup_id"], 2000000002);

  std::vector<int64_t> ids;
  int64_t from = 0;
  for (int calls = 0;; ++calls) {
    // Paging starts at 0 for the newest message; each page's last id becomes the next
    // from_message_id, and an empty page ends the loop. The chat id is passed as a string.
    const json page = td_.request(client, {{"@type", "getChatHistory"},
                                           {"chat_id", "-1001000000001"},
                                           {"from_message_id", from},
                                           {"offset", 0},
                                           {"limit", 100},
                                           {"only_local", false}});
    if (calls == 0) {
      // The first page holds just one message despite limit 100, so callers must keep paging.
      EXPECT_EQ(page["messages"].size(), 1u);
    }
    if (page["messages"].empty()) break;
    for (const json& message : page["messages"]) ids.push_back(message["id"]);
    from = ids.back();
  }
  // Message ids are server ids shifted left 20 bits, newest first: server id 5 gives 5 << 20 =
  // 5242880. The caption-only message is included.
  EXPECT_EQ(ids, (std::vector<int64_t>{5 << 20, 4 << 20, 3 << 20, 2 << 20, 1 << 20}));

  const json link = td_.request(
      client, {{"@type", "getMessageLink"}, {"chat_id", -1001000000001}, {"message_id", 3 << 20}});
  // The link is built from the username and the server id, so id 3 << 20 gives /vagas/3.
  EXPECT_EQ(link["link"], "https://t.me/vagas/3");
  close(client);
}

TEST_F(FakeTdjsonTest, SendsReportTheirOutcomeAndAreRecorded) {
  json scenario = kSignedIn;
  // Any sendMessage whose text contains "falhar" fails with code 429.
  scenario["faults"] = {
      {{"method", "sendMessage"},
       {"text_contains", "falhar"},
       {"send_failed", {{"code", 429}, {"message", "Too Many Requests: retry after 7"}}}}};
  use_scenario(scenario);
  int client = 0;
  ASSERT_EQ(start(client), "authorizationStateReady");
  const auto send = [&](const std::string& text) {
    return td_.request(client, {{"@type", "sendMessage"},
                                {"chat_id", 5000001},
                                {"input_message_content",
                                 {{"@type", "inputMessageText"},
                                  {"text", {{"@type", "formattedText"}, {"text", text}}}}}});
  };
  EXPECT_EQ(send("alerta")["message"], "Chat not found");
  // Opening a private chat with the account's own id 5000001 gives Saved Messages, recorded later
  // as saved_messages true.
  td_.request(client, {{"@type", "createPrivateChat"}, {"user_id", 5000001}, {"force", false}});

  const json pending = send("🚨 alerta");
  // The first answer carries a temporary id that is not a multiple of 1 << 20; the success update
  // then gives a server-form id that is.
  EXPECT_NE(pending["id"].get<int64_t>() % (1 << 20), 0);
  const json done = td_.wait_update(client, "updateMessageSendSucceeded");
  EXPECT_EQ(done["old_message_id"], pending["id"]);
  EXPECT_EQ(done["message"]["id"].get<int64_t>() % (1 << 20), 0);

  send("vai falhar");
  EXPECT_EQ(td_.wait_update(client, "updateMessageSendFailed")["error"]["code"], 429);
  // One character past 4096 fails as too long.
  send(std::string(4097, 'a'));
  EXPECT_EQ(td_.wait_update(client, "updateMessageSendFailed")["error"]["message"],
            "Message is too long");
  close(client);

  // One record per send after the chat exists, in order: success, the 429 rule, too long.
  const std::vector<json> sent = record_lines("sent");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["text"], "🚨 alerta");
  EXPECT_EQ(sent[0]["saved_messages"], true);
  EXPECT_EQ(sent[0]["result"], "succeeded");
  EXPECT_EQ(sent[1]["result"], "failed");
}

TEST_F(FakeTdjsonTest, SecondClientOnALockedFolderIsRefused) {
  use_scenario(kSignedIn);
  int first = 0;
  ASSERT_EQ(start(first), "authorizationStateReady");
  // The parameters request is this client's first, while the first client still holds the folder.
  const int second = td_.create();
  const json refused = td_.request(second, parameters());
  EXPECT_EQ(refused["code"], 400);
  EXPECT_EQ(refused["message"],
            "Can't lock file \"" + session() +
                "/td.binlog\", because it is already in use by current program");
  close(first);
  // Once the first client has closed, the same folder is accepted.
  EXPECT_EQ(td_.request(second, parameters())["@type"], "ok");
  td_.wait_auth_state(second, "authorizationStateReady");
  close(second);
}

TEST_F(FakeTdjsonTest, InboxLinesBecomeHistoryBeforeReadyAndUpdatesAfter) {
  use_scenario(kSignedIn);
  const std::string inbox = (dir_.path() / "inbox.jsonl").string();
  // Set after use_scenario, which clears it.
  env_.set("TARVIX_FAKE_TD_INBOX", inbox);
  std::ofstream(inbox)
      << R"({"new_message": {"chat_id": -1002000000002, "server_id": 8, "text": "perdida",)"
      << R"( "missed": true}})"
      << "\n"
      << R"({"new_message": {"chat_id": -1002000000002, "server_id": 9, "text": "antes"}})"
      << "\n";
  int client = 0;
  ASSERT_EQ(start(client), "authorizationStateReady");
  // Only the line marked missed arrives as an update; the later wait getting "depois" shows
  // "antes" produced none.
  EXPECT_EQ(td_.wait_update(client, "updateNewMessage")["message"]["content"]["text"]["text"],
            "perdida");
  // Appended after the client is ready; the fake reads new lines while running.
  std::ofstream(inbox, std::ios::app)
      << R"({"new_message": {"chat_id": -1002000000002, "text": "depois"}})"
      << "\n"
      << R"({"edit_message": {"chat_id": -1002000000002, "server_id": 9, "text": "editada"}})"
      << "\n";
  const json update = td_.wait_update(client, "updateNewMessage");
  EXPECT_EQ(update["message"]["content"]["text"]["text"], "depois");
  // With no server_id the fake takes the next after 9, giving 10 << 20.
  EXPECT_EQ(update["message"]["id"], int64_t{10} << 20);
  // Channel posts are sent by the channel chat itself.
  EXPECT_EQ(update["message"]["sender_id"]["chat_id"], -1002000000002);
  // An edit gives updateMessageContent, then updateMessageEdited.
  const json content = td_.wait_update(client, "updateMessageContent");
  EXPECT_EQ(content["new_content"]["text"]["text"], "editada");
  td_.wait_update(client, "updateMessageEdited");
  close(client);
}

TEST_F(FakeTdjsonTest, NetworkRequestsWaitForTheConnection) {
  use_scenario({{"connection", "connecting"}});
  const std::string inbox = (dir_.path() / "inbox.jsonl").string();
  env_.set("TARVIX_FAKE_TD_INBOX", inbox);
  int client = 0;
  // Auth steps without the network still work while connecting.
  ASSERT_EQ(start(client), "authorizationStateWaitPhoneNumber");
  const std::string phone = td_.send(
      client, {{"@type", "setAuthenticationPhoneNumber"}, {"phone_number", "+5511987654321"}});
  // A 0.2 s wait throws; the answer is not lost and is found later by its @extra.
  EXPECT_THROW(td_.answer(phone, 0.2), std::runtime_error);
  std::ofstream(inbox) << R"({"connection": "ready"})"
                       << "\n";
  td_.wait(
      [&](const json& e) {
        return e["@client_id"] == client && e["@type"] == "updateConnectionState" &&
               e["state"]["@type"] == "connectionStateReady";
      },
      5);
  EXPECT_EQ(td_.answer(phone)["@type"], "ok");
  td_.wait_auth_state(client, "authorizationStateWaitCode");
  close(client);
}

TEST_F(FakeTdjsonTest, UnansweredLivenessProbeIsAbortedByClose) {
  json scenario = kSignedIn;
  // getAccountTtl is never answered under this scenario.
  scenario["liveness"] = "never";
  use_scenario(scenario);
  int client = 0;
  ASSERT_EQ(start(client), "authorizationStateReady");
  EXPECT_THROW(td_.request(client, {{"@type", "getAccountTtl"}}, 0.2), std::runtime_error);
  td_.request(client, {{"@type", "close"}});
  // Matched by client and code 500, since the aborted probe is told apart only by its code.
  const json aborted = td_.wait(
      [&](const json& e) { return e["@client_id"] == client && e.value("code", 0) == 500; }, 5);
  EXPECT_EQ(aborted["message"], "Request aborted");
  // Compared as an exact string, so the key order in the fake's output matters.
  EXPECT_EQ(
      td_.execute({{"@type", "getAuthorizationState"}}),
      R"({"@type":"error","code":400,"message":"The method can't be executed synchronously"})");
}

}  // namespace
}  // namespace tarvix::test
