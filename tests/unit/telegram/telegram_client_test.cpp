/*
 * Drives a TelegramClient built by make_td_telegram_client against the fake library, inside an
 * asio coroutine. Each test edits scenario_, and run() installs it, connects, runs the body, and
 * closes the client even when the body threw, then rethrows. The tests cover dialogs, paged
 * history, live updates, sends to Saved Messages, liveness, late answers, login loss and store
 * locking. Coroutine bodies cannot use ASSERT_*, so CO_ASSERT_EQ and eventually() take their
 * place. Checks placed after run() read what the fake recorded.
 */
#include "telegram/telegram_client.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <ctime>

#include "fake_telegram.h"

namespace tarvix::telegram {
namespace {

using test_support::FakeTelegram;

// ASSERT_* returns, which a coroutine cannot: this one ends the coroutine instead.
#define CO_ASSERT_EQ(actual, expected)        \
  do {                                        \
    EXPECT_EQ(actual, expected);              \
    if (!((actual) == (expected))) co_return; \
  } while (false)

// The standard scenario's group, its channel, and the signed-in account, whose id is also the chat
// id that Saved Messages echoes arrive in.
constexpr std::int64_t kGroup = -1001000000001;
constexpr std::int64_t kChannel = -1002000000002;
constexpr std::int64_t kAccount = 5000001;

// Waits on the client's executor until the condition holds; false after `limit`.
asio::awaitable<bool> eventually(const std::function<bool()>& condition,
                                 Duration limit = std::chrono::seconds(5)) {
  // Polls every 20 ms on a timer on the coroutine's executor rather than sleeping the thread, so
  // the client's handlers keep running between checks. The condition is tested before the
  // deadline, so one that already holds returns true at once. A condition that is always false
  // makes this a plain wait of `limit`.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

std::vector<std::int64_t> ids_of(const std::vector<Message>& messages) {
  std::vector<std::int64_t> ids;
  for (const auto& message : messages) ids.push_back(message.message_id);
  return ids;
}

class TelegramClientTest : public FakeTelegram {
 protected:
  void SetUp() override {
    FakeTelegram::SetUp();
    scenario_ = test_support::standard_scenario();
    // Connecting then finds an existing session and reaches the authorized state without login
    // steps.
    scenario_["login"]["signed_in"] = true;
  }

  void TearDown() override { EXPECT_EQ(td_open_clients(test_support::kFakeLibrary), 0u); }

  // Connects a client on the scenario, runs the body, closes the client whatever happened.
  void run(const std::function<asio::awaitable<void>(TelegramClient&)>& body,
           ClientSettings settings) {
    use_scenario(scenario_);
    run_blocking<bool>([&](asio::any_io_executor executor) -> asio::awaitable<bool> {
      auto client = make_td_telegram_client(executor, settings);
      // The failure is kept and rethrown after close(), because co_await cannot appear inside a
      // catch handler.
      std::exception_ptr failure;
      try {
        co_await client->connect();
        co_await body(*client);
      } catch (...) {
        failure = std::current_exception();
      }
      co_await client->close();
      if (failure) std::rethrow_exception(failure);
      co_return true;
    });
  }
  void run(const std::function<asio::awaitable<void>(TelegramClient&)>& body) {
    // Uses the fake's default client settings.
    run(body, fake_client_settings());
  }

  Json scenario_;
};

// The main list comes before the archive, so the archived chat is last. Unlike the group refresh,
// dialogs() also returns the private chat.
TEST_F(TelegramClientTest, DialogsOfMainListThenArchiveWithKindAndUsername) {
  run([](TelegramClient& client) -> asio::awaitable<void> {
    EXPECT_TRUE(client.authorized());
    auto dialogs = co_await client.dialogs();
    CO_ASSERT_EQ(dialogs.size(), 4u);
    EXPECT_EQ(dialogs[0].chat_id, kGroup);
    EXPECT_EQ(dialogs[0].kind, ChatKind::group);
    EXPECT_EQ(dialogs[0].username, "vagasdev");
    EXPECT_EQ(dialogs[1].kind, ChatKind::channel);
    EXPECT_EQ(dialogs[1].username, std::nullopt);
    EXPECT_EQ(dialogs[2].kind, ChatKind::private_chat);
    EXPECT_EQ(dialogs[2].username, "bruno");
    EXPECT_EQ(dialogs[3].title, "Família");
    EXPECT_TRUE(dialogs[3].archived);
    EXPECT_FALSE(dialogs[0].archived);

    Account me = co_await client.me();
    EXPECT_EQ(me.id, kAccount);
    EXPECT_EQ(me.username, "anasouza");
    EXPECT_EQ(me.phone, "5511987654321");
  });
}

// The fake returns at most 1 message on the first call and 2 on each later one, so reading 5 takes
// several batches. The client must keep asking until it reaches the limit or the cutoff. `ago` is
// seconds before now.
TEST_F(TelegramClientTest, HistoryNewestFirstAcrossShortBatchesUpToLimitOrCutoff) {
  scenario_["history"] = {{"first_call_max", 1}, {"max_per_call", 2}};
  scenario_["chats"][0]["history"] = Json::parse(R"([
    {"server_id": 1, "ago": 500, "sender_user_id": 6000001, "text": "vaga de python"},
    {"server_id": 2, "ago": 400, "caption": "foto da vaga", "content_type": "photo"},
    {"server_id": 3, "ago": 300, "text": "três"},
    {"server_id": 4, "ago": 200, "text": "quatro"},
    {"server_id": 5, "ago": 100, "text": "cinco"}])");
  scenario_["chats"][1]["history"] =
      Json::parse(R"([{"server_id": 9, "ago": 50, "text": "oferta"}])");
  run([](TelegramClient& client) -> asio::awaitable<void> {
    co_await client.dialogs();  // makes the chats known, as the monitor's sync does

    auto all = co_await client.history(kGroup, {100, std::nullopt});
    EXPECT_EQ(ids_of(all), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
    // A limit of 3 keeps the newest three: 5, 4, 3.
    auto newest = co_await client.history(kGroup, {3, std::nullopt});
    EXPECT_EQ(ids_of(newest), (std::vector<std::int64_t>{5, 4, 3}));
    // A cutoff of now-250 admits messages aged 200 and 100 (ids 4 and 5) and stops before the one
    // aged 300.
    std::int64_t cutoff = std::time(nullptr) - 250;
    auto recent = co_await client.history(kGroup, {100, cutoff});
    EXPECT_EQ(ids_of(recent), (std::vector<std::int64_t>{5, 4}));

    CO_ASSERT_EQ(all.size(), 5u);
    const Message& first = all[4];
    EXPECT_EQ(first.chat_id, kGroup);
    // message_id is the server id 1, while td_message_id is expected to be 1 << 20.
    EXPECT_EQ(first.td_message_id, std::int64_t{1} << 20);
    EXPECT_EQ(first.text, "vaga de python");
    EXPECT_EQ(first.chat_title, "Vagas Dev");
    EXPECT_EQ(first.chat_username, "vagasdev");
    EXPECT_EQ(first.sender_first_name, "Bruno");
    EXPECT_EQ(first.sender_last_name, "Lima");
    // The 30 s tolerance covers the time between building the scenario and this check.
    EXPECT_NEAR(static_cast<double>(first.date), static_cast<double>(std::time(nullptr) - 500), 30);
    // A photo's caption is delivered as the message text.
    EXPECT_EQ(all[3].text, "foto da vaga");

    auto post = co_await client.history(kChannel, {10, std::nullopt});
    CO_ASSERT_EQ(post.size(), 1u);
    // A channel post carries the channel's title as sender and no personal name.
    EXPECT_EQ(post[0].sender_title, "Canal Ofertas");
    EXPECT_EQ(post[0].sender_first_name, "");
  });
}

// Timeline: at 100 ms a new message, at 200 a text edit, at 300 a content-only change, at 400 the
// same text again, and at 500 a new message in the channel. Only the 200 ms event may reach
// on_edit.
TEST_F(TelegramClientTest, LiveMessagesAndEditsThatChangeTheText) {
  scenario_["chats"][0]["history"] =
      Json::parse(R"([{"server_id": 1, "ago": 500, "text": "vaga de python"}])");
  scenario_["live"] = Json::parse(R"([
    {"after_ms": 100, "new_message": {"chat_id": -1001000000001, "server_id": 2,
                                      "sender_user_id": 6000001, "text": "nova vaga"}},
    {"after_ms": 200, "edit_message": {"chat_id": -1001000000001, "server_id": 1,
                                       "text": "vaga editada"}},
    {"after_ms": 300, "edit_message": {"chat_id": -1001000000001, "server_id": 2,
                                       "text": "prévia do link", "content_only": true}},
    {"after_ms": 400, "edit_message": {"chat_id": -1001000000001, "server_id": 1,
                                       "text": "vaga editada"}},
    {"after_ms": 500, "new_message": {"chat_id": -1002000000002, "server_id": 7, "text": "fim"}}
  ])");
  run([](TelegramClient& client) -> asio::awaitable<void> {
    std::vector<Message> fresh, edited;
    client.subscribe({[&](Message m) { fresh.push_back(std::move(m)); },
                      [&](Message m) { edited.push_back(std::move(m)); },
                      [](std::exception_ptr) { ADD_FAILURE() << "message not readable"; }});
    EXPECT_TRUE(co_await eventually([&] { return fresh.size() == 2; }));
    // After both new messages arrive, an extra 200 ms lets any wrongly reported edit show up
    // before counting.
    co_await eventually([] { return false; }, std::chrono::milliseconds(200));

    CO_ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].text, "nova vaga");
    EXPECT_EQ(fresh[0].message_id, 2);
    EXPECT_EQ(fresh[0].sender_first_name, "Bruno");
    EXPECT_EQ(fresh[1].chat_title, "Canal Ofertas");
    // The preview-only change and the edit that kept the text are no edits.
    CO_ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0].message_id, 1);
    EXPECT_EQ(edited[0].text, "vaga editada");
    EXPECT_EQ(edited[0].chat_username, "vagasdev");
    client.subscribe({});  // the receivers refer to this frame
  });
}

TEST_F(TelegramClientTest, ABurstFromAnUnknownSenderLooksItUpOnceAndKeepsArrivalOrder) {
  // TDLib announced the chat but not the sender: the first message needs a look-up, and the
  // messages behind it must neither each ask for the same user nor overtake it. More of them
  // than the update backlog holds: the look-up's answer comes behind them all.
  constexpr int kCount = 1500;
  Json live = Json::array();
  for (int i = 1; i <= kCount; ++i) {
    live.push_back({{"after_ms", 100},
                    {"new_message",
                     {{"chat_id", kGroup},
                      {"server_id", i},
                      {"sender_user_id", 6000001},
                      {"text", "mensagem " + std::to_string(i)}}}});
  }
  scenario_["live"] = live;
  run([](TelegramClient& client) -> asio::awaitable<void> {
    std::vector<Message> fresh;
    MessageEvents events;
    events.on_new = [&](Message m) { fresh.push_back(std::move(m)); };
    events.on_error = [](std::exception_ptr) { ADD_FAILURE() << "message not readable"; };
    client.subscribe(events);
    // The default 5-second limit must cover all 1500 messages, including the wait for the single
    // user look-up.
    EXPECT_TRUE(co_await eventually([&] { return fresh.size() == kCount; }));
    std::vector<std::int64_t> expected;
    for (int i = 1; i <= kCount; ++i) expected.push_back(i);
    EXPECT_EQ(ids_of(fresh), expected);
    if (!fresh.empty()) {
      // The last message also carries the sender's looked-up name, so the look-up's result reached
      // every queued message.
      EXPECT_EQ(fresh.back().sender_last_name, "Lima");
    }
    client.subscribe({});
  });
  // Read after run() has closed the client, so this counts every look-up made during the burst.
  EXPECT_EQ(requests("getUser").size(), 1u);
}

// Texts containing "falhar" get a failed delivery, and those containing "mudo" never get an
// answer. The first send must complete and echo back once, the second must raise a TDLIB_400
// error, and the third must time out after 300 ms.
TEST_F(TelegramClientTest, SavedMessagesSendCompletesOnlyWhenTelegramDecided) {
  scenario_["faults"] = Json::parse(R"([
    {"method": "sendMessage", "text_contains": "falhar",
     "send_failed": {"code": 400, "message": "Message is too long"}},
    {"method": "sendMessage", "text_contains": "mudo", "never_answer": true}])");
  run([](TelegramClient& client) -> asio::awaitable<void> {
    std::vector<Message> echoes;
    // Only on_new is given; the edit and error receivers are left empty.
    client.subscribe({[&](Message m) { echoes.push_back(std::move(m)); }, {}, {}});

    co_await client.send_to_saved_messages("alerta: vaga", std::chrono::seconds(5));
    EXPECT_TRUE(co_await eventually([&] { return !echoes.empty(); }));
    if (!echoes.empty()) {
      // Our own message comes back once, with its final id, in the account's own chat.
      EXPECT_EQ(echoes[0].chat_id, kAccount);
      EXPECT_GT(echoes[0].message_id, 0);
      EXPECT_EQ(echoes[0].text, "alerta: vaga");
    }

    try {
      co_await client.send_to_saved_messages("vai falhar", std::chrono::seconds(5));
      ADD_FAILURE() << "a failed send completed";
    } catch (const TelegramError& error) {
      EXPECT_EQ(error.message(), "Message is too long");
      EXPECT_EQ(error.kind(), "TDLIB_400");
    }
    try {
      co_await client.send_to_saved_messages("mudo", std::chrono::milliseconds(300));
      ADD_FAILURE() << "an unanswered send completed";
    } catch (const TelegramError& error) {
      EXPECT_TRUE(error.timed_out());
      EXPECT_EQ(error.kind(), "TIMEOUT");
    }
    client.subscribe({});  // the receivers refer to this frame
  });
  // The fake records exactly two send outcomes, one succeeded and one failed.
  auto sent = sent_messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0]["saved_messages"].get<bool>());
  EXPECT_EQ(sent[0]["result"], "succeeded");
  EXPECT_EQ(sent[1]["result"], "failed");
}

TEST_F(TelegramClientTest, ASavedMessageHeldByTdlibIsNotFailedByTheTimeLimit) {
  // TDLib took the message at once and sends it after the limit has passed: it still arrives,
  // so the send must not count as failed.
  scenario_["faults"] = Json::parse(
      R"([{"method": "sendMessage", "text_contains": "tarde", "send_outcome_delay_ms": 700}])");
  // The outcome comes 700 ms after the send, past the 300 ms limit, yet send_to_saved_messages
  // must return normally.
  run([](TelegramClient& client) -> asio::awaitable<void> {
    co_await client.me();
    co_await client.send_to_saved_messages("chega tarde", std::chrono::milliseconds(300));
  });
  auto sent = sent_messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["result"], "succeeded");
}

TEST_F(TelegramClientTest, LivenessReachesTheServerWithinItsLimit) {
  // Each run() builds a new client; here the liveness request is answered within 2 s.
  run([](TelegramClient& client) -> asio::awaitable<void> {
    co_await client.check_alive(std::chrono::seconds(2));
  });
  EXPECT_EQ(requests("getAccountTtl").size(), 1u);

  // Offline, TDLib holds the request until the connection is back: later beats wait for the
  // same one instead of piling up more.
  scenario_["liveness"] = "never";
  // Requests from the first run are still counted, so the difference isolates the second run.
  std::size_t before = requests("getAccountTtl").size();
  run([](TelegramClient& client) -> asio::awaitable<void> {
    for (int beat = 0; beat < 3; ++beat) {
      try {
        co_await client.check_alive(std::chrono::milliseconds(200));
        ADD_FAILURE() << "liveness answered";
      } catch (const TelegramError& error) {
        EXPECT_TRUE(error.timed_out());
      }
    }
  });
  EXPECT_EQ(requests("getAccountTtl").size() - before, 1u);
}

TEST_F(TelegramClientTest, LateAnswerAfterTheTimeLimitIsDropped) {
  // getMe is delayed 600 ms once, against a 200 ms local limit. The first me() times out, and the
  // 700 ms wait lets the late answer arrive. The second me() must still get its own answer, and
  // two getMe requests show it was sent afresh.
  scenario_["faults"] = Json::parse(R"([{"method": "getMe", "times": 1, "delay_ms": 600}])");
  ClientSettings settings = fake_client_settings();
  settings.limits.local = std::chrono::milliseconds(200);
  run(
      [](TelegramClient& client) -> asio::awaitable<void> {
        bool timed_out = false;
        try {
          co_await client.me();
        } catch (const TelegramError& error) {
          timed_out = error.timed_out();
        }
        EXPECT_TRUE(timed_out);
        co_await eventually([] { return false; }, std::chrono::milliseconds(700));
        Account me = co_await client.me();  // the late answer did not complete anything
        EXPECT_EQ(me.id, kAccount);
      },
      settings);
  EXPECT_EQ(requests("getMe").size(), 2u);
}

TEST_F(TelegramClientTest, ClosedForGoodWhenTheServerEndsTheLogin) {
  // The fake ends the session 100 ms in; wait_closed() returns, and the client reports the closed
  // step.
  scenario_["live"] = Json::parse(R"([{"after_ms": 100, "revoke_session": true}])");
  run([](TelegramClient& client) -> asio::awaitable<void> {
    co_await client.wait_closed();
    EXPECT_EQ(client.authorization().step, AuthStep::closed);
    EXPECT_FALSE(client.authorized());
  });
}

TEST_F(TelegramClientTest, StartFailsOnAStoreHeldByAnotherClient) {
  // The lock wait is cut to 100 ms, so the second client gives up quickly on the store the first
  // one holds. The second client is still closed, so TearDown finds no open client.
  scenario_["lock_wait_ms"] = 100;
  use_scenario(scenario_);
  run([this](TelegramClient&) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto second = make_td_telegram_client(executor, fake_client_settings());
    try {
      co_await second->connect();
      ADD_FAILURE() << "two clients opened one store";
    } catch (const TelegramError& error) {
      EXPECT_TRUE(error.session_store_locked()) << error.what();
    }
    co_await second->close();
  });
}

}  // namespace
}  // namespace tarvix::telegram
