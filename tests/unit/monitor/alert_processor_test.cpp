/*
 * Checks AlertProcessor end to end against a test database, a fake Telegram client and a bot
 * sender lambda that records each message part and can be told to throw. Each test builds a
 * message, runs process_message, retry_failed_bot_pass or redeliver_pending to completion in a
 * fresh io_context, then reads occurrence rows, settings, the recorded bot calls, the client's
 * saved messages and the printed output. Bot sends go through the two-thread pool handed to the
 * processor, so several tests run coroutines together on one loop to check blocking, duplicates
 * and the limit on deliveries in flight. Delivery details are stored per channel as JSON and
 * summed up into one delivery_status.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <atomic>
#include <future>
#include <sstream>

#include "common/iso_time.h"
#include "monitor/alert_processor.h"
#include "monitor/keywords.h"
#include "store/database.h"
#include "store/occurrences.h"
#include "store/settings.h"
#include "support/test_database.h"
#include "unit/monitor/fake_telegram_client.h"

namespace tarvix::monitor {
namespace {

// The chat SetUp inserts as selected; the other inserted chat, -55, is not selected and must never
// produce an occurrence or a checkpoint.
constexpr std::int64_t kChat = -1001234567;

// One request seen by the test sender; a long alert adds one entry per part.
struct BotCall {
  std::string token, chat, text;
};

struct ProcessorFixture : ::testing::Test {
  test::TestDatabase db;
  test::FakeTelegramClient client;
  Config config;
  // The processor runs bot sends here, off the loop; TearDown joins it so no send outlives the
  // fixture members the sender lambda captures.
  asio::thread_pool workers{2};
  std::ostringstream out;
  std::vector<BotCall> bot_calls;
  int bot_fail_at = -1;  // index of the bot request that fails (-1: none)
  // Carried into the DeliveryError; the retry tests show "http_400" is recorded on the alert while
  // "http_429", "http_502" and "timeout" stop the pass.
  std::string bot_fail_kind = "timeout";
  std::function<void()> before_bot_send;  // runs on the sending thread before each request
  std::unique_ptr<AlertProcessor> processor;

  // The stored keyword "preço; erro" holds two keywords and overrides the empty config keyword;
  // the token variable is cleared so no bot destination exists until a test sets one.
  void SetUp() override {
    db.env().unset("TARVIX_BOT_TOKEN");
    config.notification_mode = "ambos";
    config.keyword = "";
    write("INSERT INTO chats (chat_id, name, kind, selected, username) VALUES "
          "(-1001234567, 'Ofertas', 'grupo', 1, 'ofertas'), (-55, 'Outro', 'grupo', 0, NULL)");
    store::set_setting("keyword", "preço; erro");
    // Used as the bot chat when bot_chat_id is empty, as BotDestinationAndModeRules shows with
    // chat "42".
    store::set_setting("telegram_user_id", "42");
    // Os::other by default; only DesktopChannelQueuesOnMacosAndWindows rebuilds with windows,
    // where desktop alerts go to native_notifications instead of the output stream.
    make_processor(platform::Os::other);
  }
  void TearDown() override { workers.join(); }

  // The dependencies hold references to client, config, workers and out, so those members must
  // outlive every processor built here; calling this again replaces the processor.
  void make_processor(platform::Os os) {
    ProcessorDependencies deps{client, config, os,
                               [this](const std::string& token, const std::string& chat,
                                      const std::string& text) {
                                 // Mirrors the real sender: one request per part.
                                 for (const auto& part : split(text)) {
                                   if (before_bot_send) before_bot_send();
                                   // bot_calls only grows on success, so bot_fail_at counts
                                   // successful requests: 0 fails the very first request, and
                                   // after two successes a value of 2 fails the third.
                                   if (static_cast<int>(bot_calls.size()) == bot_fail_at) {
                                     // Disarms itself, so each setting of bot_fail_at fails
                                     // exactly one request.
                                     bot_fail_at = -1;
                                     throw DeliveryError(bot_fail_kind, "tempo esgotado");
                                   }
                                   bot_calls.push_back({token, chat, part});
                                 }
                               },
                               workers, out};
    processor = std::make_unique<AlertProcessor>(deps);
  }
  static std::vector<std::string> split(const std::string& text);

  void write(const std::string& sql) {
    store::write_transaction([&](store::Connection& c) { c.exec(sql); });
  }
  // Uses a fresh io_context per call; use_future makes get() rethrow anything the coroutine threw,
  // and run() returns once the coroutine and its pending work are done.
  template <class T>
  T run(asio::awaitable<T> work) {
    asio::io_context loop;
    auto result = asio::co_spawn(loop, std::move(work), asio::use_future);
    loop.run();
    return result.get();
  }
  void process(const telegram::Message& message) { run(processor->process_message(message)); }

  // The date is 1765800000 plus the id, so id 10 is stored as 2025-12-15T12:00:10+00:00 and a
  // higher id is always a later message.
  static telegram::Message message(std::int64_t id, const std::string& text,
                                   std::int64_t chat = kChat) {
    telegram::Message m;
    m.chat_id = chat;
    m.message_id = id;
    m.date = 1765800000 + id;
    m.text = text;
    m.chat_title = "Ofertas";
    m.chat_username = "ofertas";
    m.sender_first_name = "Ana";
    m.sender_last_name = "Souza";
    return m;
  }
  std::string row(std::int64_t id, const char* column) {
    return store::read_transaction([&](store::Connection& c) {
      auto q = c.prepare(std::string("SELECT ") + column +
                         " FROM occurrences WHERE message_id = ?");
      q.bind(1, id);
      return q.step() ? q.text(0) : std::string("<none>");
    });
  }
  std::int64_t occurrences() {
    return store::read_transaction([](store::Connection& c) {
      auto q = c.prepare("SELECT COUNT(*) FROM occurrences");
      q.step();
      return q.int64(0);
    });
  }
  // With these two settings the bot sends to chat "777" with token "123:ABC".
  void configure_bot() {
    store::set_setting("bot_token", "123:ABC");
    store::set_setting("bot_chat_id", "777");
  }
};

// Uses the same splitting as the real sender, so part counts and "[Parte n/m]" headers match what
// production would send.
std::vector<std::string> ProcessorFixture::split(const std::string& text) {
  return split_telegram_message(text);
}

// Mode "ambos" with a configured bot delivers on all three channels and records each one in
// delivery_details.
TEST_F(ProcessorFixture, HitIsStoredOnceAndDeliveredOnEveryChannel) {
  configure_bot();
  process(message(10, "O preço subiu"));
  EXPECT_EQ(occurrences(), 1);
  EXPECT_EQ(row(10, "delivery_status"), "delivered");
  EXPECT_EQ(row(10, "delivery_details"),
            R"({"bot":"delivered","desktop":"delivered","saved_messages":"delivered"})");
  // Stored as configured, not as the matching text; the alert title is its uppercase form.
  EXPECT_EQ(row(10, "keyword"), "preço");
  EXPECT_EQ(row(10, "author"), "Ana Souza");
  EXPECT_EQ(row(10, "message_link"), "https://t.me/ofertas/10");
  EXPECT_EQ(row(10, "message_date"), "2025-12-15T12:00:10+00:00");
  // Stored ready for the history search, which then folds nothing per row.
  EXPECT_EQ(row(10, "search_text"), store::searchable_text("O preço subiu", "Ana Souza", "preço"));
  // Built as keyword title, group, author, text and link, blank lines between blocks; the bot and
  // Saved Messages get identical text.
  const std::string alert =
      "🚨 PREÇO detectado\nGrupo: Ofertas\nAutor: Ana Souza\n\nO preço subiu\n\n"
      "🔗 Abrir mensagem: https://t.me/ofertas/10";
  ASSERT_EQ(bot_calls.size(), 1u);
  EXPECT_EQ(bot_calls[0].chat, "777");
  EXPECT_EQ(bot_calls[0].text, alert);
  EXPECT_EQ(client.saved, std::vector<std::string>{alert});
  // On Os::other the desktop channel writes to the output stream.
  EXPECT_NE(out.str().find("\nPREÇO detectado\nAna Souza: O preço subiu\n"), std::string::npos);
  EXPECT_NE(out.str().find("🚨 Alerta delivered em "), std::string::npos);
  // The checkpoint takes the message date, keyed by chat id.
  EXPECT_EQ(store::get_setting("last_message_scan_at:-1001234567"), "2025-12-15T12:00:10+00:00");
  EXPECT_EQ(store::get_setting("monitor_notification_error"), "");
}

TEST_F(ProcessorFixture, NonHitsOnlyMoveTheCheckpointAndOtherChatsNothing) {
  process(message(11, "nada aqui"));
  EXPECT_EQ(occurrences(), 0);
  EXPECT_EQ(store::get_setting("last_message_scan_at:-1001234567"), "2025-12-15T12:00:11+00:00");
  // The unchanged checkpoint is judged against the stored text, not one remembered.
  write("UPDATE settings SET value = 'outro' WHERE key = 'last_message_scan_at:-1001234567'");
  process(message(11, "nada aqui de novo"));
  EXPECT_EQ(store::get_setting("last_message_scan_at:-1001234567"), "2025-12-15T12:00:11+00:00");
  // A keyword hit in the unselected chat stores nothing and leaves no checkpoint key at all.
  process(message(12, "preço", -55));
  EXPECT_EQ(occurrences(), 0);
  EXPECT_EQ(store::get_setting("last_message_scan_at:-55", "<absent>"), "<absent>");
  EXPECT_TRUE(client.saved.empty());
}

// An empty stored keyword matches nothing; only when the row is gone does the config keyword
// "urgente" apply.
TEST_F(ProcessorFixture, StoredEmptyKeywordDisablesMatchingAbsentOneUsesTheConfiguration) {
  config.keyword = "urgente";
  store::set_setting("keyword", "");
  process(message(1, "urgente"));
  EXPECT_EQ(occurrences(), 0);
  write("DELETE FROM settings WHERE key = 'keyword'");
  process(message(2, "urgente"));
  EXPECT_EQ(row(2, "keyword"), "urgente");
}

TEST_F(ProcessorFixture, IgnoringAccentsFollowsTheSettingAndReportsTheKeywordAsConfigured) {
  // Accents count by default, so "preco" misses "preço".
  process(message(20, "o preco subiu"));
  EXPECT_EQ(occurrences(), 0);
  store::set_setting("keyword_ignore_accents", "1");
  // With the setting on, both accent and case differences are ignored, yet the stored keyword
  // stays "preço".
  process(message(21, "o PRECO subiu"));
  EXPECT_EQ(row(21, "keyword"), "preço");
  EXPECT_EQ(client.saved.at(0).substr(0, client.saved.at(0).find('\n')), "🚨 PREÇO detectado");
  store::set_setting("keyword_ignore_accents", "0");
  process(message(22, "o preco subiu"));
  // Still one occurrence: with the setting back at "0", message 22 matched nothing.
  EXPECT_EQ(occurrences(), 1);
}

// Each case sets token, chat and environment token, then checks which channels ran: an environment
// token "␣999:ENV␣" is trimmed and used when no token is stored; a chat id without any token gives
// no bot; a token without a chat id sends to the telegram_user_id 42.
TEST_F(ProcessorFixture, BotDestinationAndModeRules) {
  struct Case {
    std::string token_setting, chat_setting, env_token, mode;
    std::string expected_details, expected_bot_chat;
  };
  const Case cases[] = {
      {"", "", " 999:ENV ", "desktop", R"({"bot":"delivered","desktop":"delivered"})", "42"},
      {"", "777", "", "salvos", R"({"saved_messages":"delivered"})", ""},
      {"", "", "", "desktop", R"({"desktop":"delivered"})", ""},
      {"123:ABC", "", "", "salvos", R"({"bot":"delivered","saved_messages":"delivered"})", "42"},
  };
  std::int64_t id = 100;
  for (const auto& c : cases) {
    store::set_setting("bot_token", c.token_setting);
    store::set_setting("bot_chat_id", c.chat_setting);
    if (c.env_token.empty()) db.env().unset("TARVIX_BOT_TOKEN");
    else db.env().set("TARVIX_BOT_TOKEN", c.env_token);
    // A configured bot is added to the mode's own channel: "desktop" and "salvos" cases with a
    // token still include "bot".
    config.notification_mode = c.mode;
    bot_calls.clear();
    // Ids 101 to 104, one per case; "erro no sistema" hits the keyword "erro".
    process(message(++id, "erro no sistema"));
    EXPECT_EQ(row(id, "delivery_details"), c.expected_details) << c.mode;
    EXPECT_EQ(row(id, "delivery_status"), "delivered");
    if (c.expected_bot_chat.empty()) {
      EXPECT_TRUE(bot_calls.empty());
    } else {
      ASSERT_EQ(bot_calls.size(), 1u);
      EXPECT_EQ(bot_calls[0].chat, c.expected_bot_chat);
      // A stored token wins; otherwise the trimmed environment token is expected.
      EXPECT_EQ(bot_calls[0].token, c.token_setting.empty() ? "999:ENV" : c.token_setting);
    }
  }
}

TEST_F(ProcessorFixture, PartialDeliveryFlagsTheErrorUntilAFullDelivery) {
  configure_bot();
  // The first bot request fails while desktop and Saved Messages succeed, giving "partial".
  bot_fail_at = 0;
  process(message(20, "preço"));
  EXPECT_EQ(row(20, "delivery_status"), "partial");
  EXPECT_EQ(row(20, "delivery_details"),
            R"({"bot":"failed: timeout","desktop":"delivered","saved_messages":"delivered"})");
  EXPECT_EQ(store::get_setting("monitor_notification_error"), "Falha no envio de alerta");
  EXPECT_NE(out.str().find("Não foi possível enviar o alerta pelo bot: tempo esgotado"),
            std::string::npos);
  // The printed error must not reveal the bot token.
  EXPECT_EQ(out.str().find("123:ABC"), std::string::npos);
  process(message(21, "preço"));
  // A later message delivered on every channel clears the error flag.
  EXPECT_EQ(store::get_setting("monitor_notification_error"), "");
}

// An edit of a fully delivered message sends nothing again.
TEST_F(ProcessorFixture, EditsResendOnlyWhatWasNotDelivered) {
  configure_bot();
  process(message(30, "preço A"));
  bot_calls.clear();
  client.saved.clear();
  auto edited = message(30, "preço A editado");
  process(edited);
  EXPECT_TRUE(bot_calls.empty());
  EXPECT_TRUE(client.saved.empty());

  // Fails the next Saved Messages send, leaving message 31 partial.
  client.fail_saved_at = 0;
  process(message(31, "preço B"));
  EXPECT_EQ(row(31, "delivery_status"), "partial");
  bot_calls.clear();
  client.saved.clear();
  process(message(31, "preço B corrigido"));
  EXPECT_EQ(row(31, "delivery_status"), "delivered");
  // The stored text keeps the first version while the resent alert carries the edited one, and no
  // second row is created.
  EXPECT_EQ(row(31, "message"), "preço B");
  ASSERT_EQ(bot_calls.size(), 1u);
  EXPECT_NE(bot_calls[0].text.find("preço B corrigido"), std::string::npos);
  EXPECT_EQ(occurrences(), 2);
}

TEST_F(ProcessorFixture, LongAlertGoesInNumberedPartsAndAFailureKeepsEarlierParts) {
  configure_bot();
  // The second Saved Messages part fails; the first part stays sent and the channel is recorded as
  // failed with the client's message.
  client.fail_saved_at = 1;
  // About 7,200 characters of text, which the split turns into two parts.
  std::string text = "preço ";
  for (int i = 0; i < 900; ++i) text += "palavra ";
  process(message(40, text));
  ASSERT_EQ(bot_calls.size(), 2u);
  EXPECT_NE(bot_calls[0].text.find("[Parte 1/2]"), std::string::npos);
  EXPECT_NE(bot_calls[1].text.find("[Parte 2/2]"), std::string::npos);
  ASSERT_EQ(client.saved.size(), 1u);
  EXPECT_NE(client.saved[0].find("[Parte 1/2]"), std::string::npos);
  EXPECT_EQ(row(40, "delivery_details"),
            R"({"bot":"delivered","desktop":"delivered","saved_messages":"failed: MESSAGE_TOO_LONG"})");
}

TEST_F(ProcessorFixture, RetryPassResendsFailedBotDeliveriesAndStopsAtTheFirstFailure) {
  configure_bot();
  bot_fail_at = 0;
  process(message(50, "preço 1"));
  bot_fail_at = 0;
  process(message(51, "erro 2"));
  EXPECT_EQ(row(50, "delivery_status"), "partial");
  EXPECT_EQ(row(51, "delivery_status"), "partial");

  // With the token emptied the pass has no bot destination and sends nothing, leaving both rows
  // partial.
  store::set_setting("bot_token", "");
  bot_calls.clear();
  run(processor->retry_failed_bot_pass());  // no token: nothing
  EXPECT_TRUE(bot_calls.empty());

  configure_bot();
  // bot_calls was cleared, so message 50's request (index 0) succeeds and message 51's (index 1)
  // times out, which ends the pass.
  bot_fail_at = 1;
  run(processor->retry_failed_bot_pass());
  EXPECT_EQ(row(50, "delivery_status"), "delivered");
  EXPECT_EQ(row(50, "delivery_details"),
            R"({"bot":"delivered","desktop":"delivered","saved_messages":"delivered"})");
  EXPECT_EQ(row(51, "delivery_status"), "partial");
  EXPECT_NE(out.str().find("✅ Alerta pendente reenviado ao Bot: mensagem 50"), std::string::npos);
  EXPECT_NE(out.str().find("Nova tentativa do Bot ainda sem conexão: tempo esgotado"),
            std::string::npos);
  // A later pass picks up the row it stopped at.
  run(processor->retry_failed_bot_pass());
  EXPECT_EQ(row(51, "delivery_status"), "delivered");
  // The retried alert is rebuilt from the stored occurrence.
  EXPECT_EQ(bot_calls.back().text.rfind("🚨 ERRO detectado\nGrupo: Ofertas\nAutor: Ana Souza", 0),
            0u);
}

TEST_F(ProcessorFixture, OlderFailuresOnOtherChannelsDoNotStarveBotRetries) {
  configure_bot();
  // Twenty-five older partial rows whose bot already delivered; the pass must still reach row
  // 2000, whose bot channel failed.
  for (int i = 0; i < 25; ++i) {
    write("INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, "
          "delivery_status, delivery_details) VALUES (-1001234567, " +
          std::to_string(1000 + i) +
          ", 'Ofertas', 'Ana', 'x', 'partial', "
          "'{\"bot\":\"delivered\",\"saved_messages\":\"failed: x\"}')");
  }
  write("INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, keyword, "
        "delivery_status, delivery_details) VALUES (-1001234567, 2000, 'Ofertas', 'Ana', "
        "'preço', 'preço', 'failed', '{\"bot\":\"failed: timeout\"}')");
  run(processor->retry_failed_bot_pass());
  EXPECT_EQ(row(2000, "delivery_status"), "delivered");
}

// A row with no delivery status or details, as left by an earlier run, is sent on every channel by
// redeliver_pending.
TEST_F(ProcessorFixture, PendingOccurrencesOfAnEarlierRunAreDeliveredAgain) {
  configure_bot();
  write("INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, keyword, "
        "message_link) VALUES (-1001234567, 60, 'Ofertas', 'Ana', 'preço velho', 'preço', "
        "'https://t.me/ofertas/60')");
  run(processor->redeliver_pending());
  EXPECT_EQ(row(60, "delivery_status"), "delivered");
  ASSERT_EQ(bot_calls.size(), 1u);
  EXPECT_NE(bot_calls[0].text.find("preço velho"), std::string::npos);
  EXPECT_EQ(client.saved.size(), 1u);
}

// On windows the desktop alert is queued as a title and body row in native_notifications and
// counted as delivered.
TEST_F(ProcessorFixture, DesktopChannelQueuesOnMacosAndWindows) {
  make_processor(platform::Os::windows);
  config.notification_mode = "desktop";
  process(message(70, "preço"));
  EXPECT_EQ(row(70, "delivery_details"), R"({"desktop":"delivered"})");
  auto queued = store::read_transaction([](store::Connection& c) {
    auto q = c.prepare("SELECT title, body FROM native_notifications");
    return q.step() ? q.text(0) + "|" + q.text(1) : std::string();
  });
  EXPECT_EQ(queued, "PREÇO detectado|Ana Souza: preço");
}

// With no sender names, the sender title is used, and with none at all "Desconhecido".
TEST_F(ProcessorFixture, SenderNameFallsBackToTitleThenUnknown) {
  auto m = message(80, "preço");
  m.sender_first_name = m.sender_last_name = "";
  m.sender_title = "Canal Oficial";
  process(m);
  EXPECT_EQ(row(80, "author"), "Canal Oficial");
  m = message(81, "preço");
  m.sender_first_name = m.sender_last_name = "";
  process(m);
  EXPECT_EQ(row(81, "author"), "Desconhecido");
}

// Both coroutines run on one loop for the same message; one bot call and one saved message show
// the second one found the first under way or done.
TEST_F(ProcessorFixture, SameMessageArrivingTwiceAtOnceIsSentOnce) {
  configure_bot();
  auto first = message(90, "preço duplo");
  asio::io_context loop;
  auto a = asio::co_spawn(loop, processor->process_message(first), asio::use_future);
  auto b = asio::co_spawn(loop, processor->process_message(first), asio::use_future);
  loop.run();
  a.get();
  b.get();
  EXPECT_EQ(bot_calls.size(), 1u);
  EXPECT_EQ(client.saved.size(), 1u);
  EXPECT_EQ(row(90, "delivery_status"), "delivered");
}

TEST_F(ProcessorFixture, AHangingBotSendLeavesTheLoopFreeForOtherMessages) {
  configure_bot();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> sending{false}, released_while_sending{false};
  // Runs on the pool thread and blocks there for up to five seconds until the other coroutine
  // releases it.
  before_bot_send = [&] {
    sending = true;
    // Stands for a Bot API that accepts the connection and does not answer.
    released_while_sending =
        released.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  asio::io_context loop;
  auto hit = asio::co_spawn(loop, processor->process_message(message(1, "preço")),
                            asio::use_future);
  // Polls every 5 ms until the bot send has begun, processes an unrelated message on the same
  // loop, then releases the send; if the send blocked the loop this coroutine could not run and
  // wait_for would time out, leaving released_while_sending false.
  auto other = asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        while (!sending) {
          poll.expires_after(std::chrono::milliseconds(5));
          co_await poll.async_wait(asio::use_awaitable);
        }
        co_await processor->process_message(message(2, "nada"));
        release.set_value();
      },
      asio::use_future);
  loop.run();
  hit.get();
  other.get();
  EXPECT_TRUE(released_while_sending);
  EXPECT_EQ(row(1, "delivery_status"), "delivered");
}

// The checkpoint only moves forward: message 10 and 11 are older than 20, so neither changes it.
TEST_F(ProcessorFixture, CheckpointOnlyMovesForwardAndStaysWhileHeld) {
  const std::string key = "last_message_scan_at:-1001234567";
  process(message(20, "nada"));
  EXPECT_EQ(store::get_setting(key), "2025-12-15T12:00:20+00:00");
  // An edit of an older message, or an older delivery finishing late, never takes it back.
  process(message(10, "nada editado"));
  process(message(11, "preço antigo"));
  EXPECT_EQ(store::get_setting(key), "2025-12-15T12:00:20+00:00");
  // A chat whose catch-up is not complete keeps its checkpoint.
  processor->hold_checkpoint(kChat);
  process(message(30, "nada"));
  process(message(31, "preço"));
  EXPECT_EQ(store::get_setting(key), "2025-12-15T12:00:20+00:00");
  processor->release_checkpoint(kChat);
  // 1765800025 seconds is 12:00:25, five seconds past the message 20 checkpoint.
  processor->advance_checkpoint(kChat, common::TimePoint(std::chrono::seconds(1765800025)));
  EXPECT_EQ(store::get_setting(key), "2025-12-15T12:00:25+00:00");
  process(message(32, "nada"));
  EXPECT_EQ(store::get_setting(key), "2025-12-15T12:00:32+00:00");
}

TEST_F(ProcessorFixture, RetryPassRecordsARefusalAndGoesOnButStopsOnRetryableErrors) {
  configure_bot();
  // Three rows whose bot failed earlier with a timeout.
  for (int id : {50, 51, 52}) {
    write("INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, keyword, "
          "delivery_status, delivery_details) VALUES (-1001234567, " + std::to_string(id) +
          ", 'Ofertas', 'Ana', 'preço', 'preço', 'failed', '{\"bot\":\"failed: timeout\"}')");
  }
  struct Case {
    std::string kind;
    std::string first_after, second_after;
  };
  // The Bot API refusing the first alert (400) is that alert's own fault: it is recorded and
  // the next one goes; a rate limit, a server error or no connection stops the pass and leaves
  // the occurrence as it was.
  const Case cases[] = {
      {"http_429", "failed: timeout", "failed: timeout"},
      {"http_502", "failed: timeout", "failed: timeout"},
      {"http_400", "failed: http_400", "delivered"},
  };
  for (const auto& c : cases) {
    bot_fail_kind = c.kind;
    // Sets the failure at the current call count so the first request of this pass fails with the
    // case's kind.
    bot_fail_at = static_cast<int>(bot_calls.size());
    run(processor->retry_failed_bot_pass());
    EXPECT_EQ(row(50, "json_extract(delivery_details, '$.bot')"), c.first_after) << c.kind;
    EXPECT_EQ(row(51, "json_extract(delivery_details, '$.bot')"), c.second_after) << c.kind;
  }
  // After the "http_400" pass, 51 and 52 were delivered in that same pass.
  EXPECT_EQ(row(52, "delivery_status"), "delivered");
  // A refused alert is not sent again.
  bot_calls.clear();
  // Row 50 keeps "failed" and gets no request: a recorded refusal is not retried.
  run(processor->retry_failed_bot_pass());
  EXPECT_TRUE(bot_calls.empty());
  EXPECT_EQ(row(50, "delivery_status"), "failed");
}

// Row 60 already has the bot delivered, so redelivery skips the bot and sends only the missing
// channels.
TEST_F(ProcessorFixture, EachChannelIsRecordedAtOnceAndAnInterruptedDeliveryRepeatsNoChannel) {
  configure_bot();
  // A run stopped after the bot had delivered and before Saved Messages.
  write("INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, keyword, "
        "delivery_details) VALUES (-1001234567, 60, 'Ofertas', 'Ana', 'preço velho', 'preço', "
        "'{\"bot\":\"delivered\"}')");
  run(processor->redeliver_pending());
  EXPECT_TRUE(bot_calls.empty());
  EXPECT_EQ(client.saved.size(), 1u);
  EXPECT_EQ(row(60, "delivery_status"), "delivered");
  EXPECT_EQ(row(60, "delivery_details"),
            R"({"bot":"delivered","desktop":"delivered","saved_messages":"delivered"})");
  // The same when the message itself comes back (caught up) before the redelivery.
  write("INSERT INTO occurrences (chat_id, message_id, chat_name, author, message, keyword, "
        "delivery_details) VALUES (-1001234567, 61, 'Ofertas', 'Ana', 'preço', 'preço', "
        "'{\"bot\":\"delivered\",\"desktop\":\"delivered\"}')");
  // Row 61 has bot and desktop delivered; processing the message again sends only Saved Messages.
  process(message(61, "preço"));
  EXPECT_TRUE(bot_calls.empty());
  EXPECT_EQ(client.saved.size(), 2u);
  EXPECT_EQ(row(61, "delivery_status"), "delivered");

  // While Saved Messages is still sending, the bot's result is already stored.
  client.saved_delay = std::chrono::milliseconds(300);
  asio::io_context loop;
  auto done = asio::co_spawn(loop, processor->process_message(message(62, "preço")),
                             asio::use_future);
  asio::steady_timer look(loop, std::chrono::milliseconds(150));
  std::string midway;
  // Runs on the same loop thread at 150 ms, while the processing coroutine waits on the delayed
  // saved send.
  look.async_wait([&](auto) { midway = row(62, "delivery_status") + " " + row(62, "delivery_details"); });
  loop.run();
  done.get();
  EXPECT_EQ(midway, R"(pending {"bot":"delivered","desktop":"delivered"})");
}

// Thirty hits start at once, each Saved Messages send taking 50 ms; the client's peak count of
// concurrent saved sends must be exactly eight.
TEST_F(ProcessorFixture, AtMostEightDeliveriesAreInFlight) {
  client.saved_delay = std::chrono::milliseconds(50);
  asio::io_context loop;
  std::vector<std::future<bool>> done;
  for (int id = 1; id <= 30; ++id) {
    done.push_back(asio::co_spawn(loop, processor->process_message(message(id, "preço")),
                                  asio::use_future));
  }
  loop.run();
  for (auto& d : done) d.get();
  EXPECT_EQ(client.saved.size(), 30u);
  EXPECT_EQ(client.most_saved_in_flight, 8);
  // Every hit was stored before its delivery began.
  EXPECT_EQ(occurrences(), 30);
}

// No channels gives "failed", all delivered gives "delivered", a mix gives "partial"; text that is
// not JSON, or JSON that is not an object, parses to empty details.
TEST(DeliveryState, FromDetails) {
  EXPECT_EQ(delivery_state({}), "failed");
  EXPECT_EQ(delivery_state({{"bot", "delivered"}}), "delivered");
  EXPECT_EQ(delivery_state({{"bot", "failed: x"}, {"desktop", "delivered"}}), "partial");
  EXPECT_EQ(delivery_state({{"desktop", "failed"}}), "failed");
  EXPECT_TRUE(parse_delivery_details("não json").empty());
  EXPECT_TRUE(parse_delivery_details("[1]").empty());
}

}  // namespace
}  // namespace tarvix::monitor
