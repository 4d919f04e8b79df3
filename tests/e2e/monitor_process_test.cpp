// The real monitor process against the scripted fake TDLib and a fake Bot API on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/iso_time.h"
#include "platform/process.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/env_guard.h"
#include "support/process_helpers.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace tarvix::test {
namespace {

using nlohmann::json;
// The selected chat of the scenario; its username vagasdev gives the message links, while the
// scenario's other chat has no username.
constexpr std::int64_t kChat = -1001000000001;
// The signed-in account; alerts to saved messages are expected in this chat id.
constexpr std::int64_t kOwnId = 5000001;

// A Bot API that records every sendMessage and answers as told.
class FakeBotApi {
 public:
  // Each sendMessage is handled under mutex_, which is released only while a handler waits out a
  // hang; the checks go hang, then down (502), then refusals (400), and only an accepted request
  // records its text.
  FakeBotApi() {
    server_.Post(R"(/bot([^/]+)/sendMessage)", [this](const httplib::Request& req,
                                                       httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // A Bot API that accepts the request and does not answer (until the test ends).
      released_.wait(lock, [this] { return !hang_; });
      if (down_) {
        res.status = 502;
        return;
      }
      // refuse_next_ counts down, so refuse_next(1) refuses exactly the next request that gets
      // this far and accepts the ones after it.
      if (refuse_next_ > 0) {
        --refuse_next_;
        res.status = 400;
        return;
      }
      // Only the text field is kept; a body without one records an empty string.
      texts_.push_back(json::parse(req.body).value("text", ""));
      res.set_content(R"({"ok":true,"result":{}})", "application/json");
    });
    // Binds a free loopback port before the server thread starts, so base() is valid as soon as
    // the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeBotApi() {
    // Releases any handler held by a hang first, so none is left waiting when the server is
    // stopped and its thread joined.
    set_hang(false);
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_down(bool down) {
    std::lock_guard lock(mutex_);
    down_ = down;
  }
  // Notifies after the lock is dropped; each waiting handler rechecks hang_ when it wakes.
  void set_hang(bool hang) {
    {
      std::lock_guard lock(mutex_);
      hang_ = hang;
    }
    released_.notify_all();
  }
  // Replaces the remaining count rather than adding to it.
  void refuse_next(int count) {
    std::lock_guard lock(mutex_);
    refuse_next_ = count;
  }
  // A copy taken under the lock, so the caller can read it while requests go on.
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool down_ = false;
  bool hang_ = false;
  int refuse_next_ = 0;
  std::vector<std::string> texts_;
};

struct MonitorProcessFixture : ::testing::Test {
  // dir comes first because the path members below are built from it, and members are initialized
  // in declaration order.
  TempDir dir;
  FakeBotApi bot;
  std::filesystem::path scenario = dir.path() / "scenario.json";
  std::filesystem::path inbox = dir.path() / "inbox.jsonl";
  std::filesystem::path record = dir.path() / "record.jsonl";
  std::filesystem::path db_file = dir.path() / "monitor_bug.db";
  EnvGuard env;

  // The scenario holds the signed-in account, one user who is the sender of every posted message,
  // and two chats, of which configure() selects only kChat.
  void SetUp() override {
    json chats = json::array({{{"id", kChat},
                               {"type", "supergroup"},
                               {"title", "Vagas Dev"},
                               {"username", "vagasdev"}},
                              {{"id", -1002000000002}, {"type", "channel"}, {"title", "Outro"}}});
    json doc = {{"account", {{"id", kOwnId}, {"first_name", "Ana"}, {"phone", "5511987654321"}}},
                {"users", json::array({{{"id", 6000001}, {"first_name", "Bruno"},
                                        {"last_name", "Lima"}}})},
                {"chats", chats},
                {"login", {{"signed_in", true}}}};
    std::ofstream(scenario) << doc.dump();
    // Creates the inbox empty, or empties an old one, before the process starts reading it.
    std::ofstream(inbox).flush();
    // The test reads and seeds the same database file as the process.
    env.set("TARVIX_DB_PATH", db_file.string());
    store::init_db();
  }

  // Points the process at the scripted fake TDLib files and at the fake Bot API, with test API
  // credentials; the default argument runs it as the monitor.
  TarvixProcess::Options options(std::vector<std::string> args = {"--monitor"}) {
    TarvixProcess::Options o;
    o.data_dir = dir.path();
    o.args = std::move(args);
    o.env = {{"TARVIX_FAKE_TD_SCENARIO", scenario.string()},
             {"TARVIX_FAKE_TD_INBOX", inbox.string()},
             {"TARVIX_FAKE_TD_RECORD", record.string()},
             {"TARVIX_TELEGRAM_BOT_API_BASE", bot.base()},
             {"TELEGRAM_API_ID", "12345"},
             {"TELEGRAM_API_HASH", "hash-de-teste"},
             {"NOTIFICATION_MODE", "ambos"}};
    return o;
  }
  // One event per line, appended; the process finds the file through TARVIX_FAKE_TD_INBOX.
  void post(const json& event) { std::ofstream(inbox, std::ios::app) << event.dump() << "\n"; }
  // Each message comes from the scenario's one user; date is set only when given, so otherwise the
  // event carries none.
  static json new_message(int server_id, const std::string& text, std::int64_t chat = kChat,
                          std::optional<std::int64_t> date = std::nullopt) {
    json message = {{"chat_id", chat}, {"server_id", server_id}, {"text", text},
                    {"sender_user_id", 6000001}};
    if (date) message["date"] = *date;
    return {{"new_message", message}};
  }
  // Joins a row's columns with | and ends each row with a line break: rows (10, python) and (11,
  // vaga) give "10|python\n11|vaga\n", and no rows give an empty string.
  std::string query(const std::string& sql) {
    return store::read_transaction([&](store::Connection& c) {
      auto q = c.prepare(sql);
      std::string rows;
      while (q.step()) {
        for (int i = 0; i < q.column_count(); ++i) rows += (i ? "|" : "") + q.text(i);
        rows += "\n";
      }
      return rows;
    });
  }
  // Polls until the query gives the expected text or the time runs out.
  bool eventually(const std::string& sql, const std::string& expected,
                  std::chrono::seconds limit = std::chrono::seconds(30)) {
    // Polls every 50 ms; on timeout it records a failure with a fresh result and still returns
    // false, so callers wrap it in ASSERT or EXPECT as each needs.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (query(sql) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << sql << " gave:\n" << query(sql) << "expected:\n" << expected;
    return false;
  }
  std::vector<json> saved_messages() {
    std::vector<json> sent;
    std::ifstream in(record);
    std::string line;
    while (std::getline(in, line)) {
      // Parsing without exceptions skips any line that is not a JSON object, so a half-written
      // line does no harm; only sent entries flagged saved_messages are kept.
      auto entry = json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("kind", "") == "sent" &&
          entry.value("saved_messages", false)) {
        sent.push_back(entry);
      }
    }
    return sent;
  }
  void configure(bool with_bot = true) {
    // Selects only kChat and sets the keywords python and vaga; with_bot false leaves the bot
    // token and bot chat id unset, and the first test checks that the token's text never reaches
    // the output.
    store::write_transaction([&](store::Connection& c) {
      c.execute("INSERT INTO chats (chat_id, name, selected) VALUES (?, 'Vagas Dev', 1)", kChat);
      c.exec("INSERT INTO settings VALUES ('keyword', 'python; vaga')");
      if (with_bot) {
        c.exec("INSERT INTO settings VALUES ('bot_token', '123:SEGREDO')");
        c.exec("INSERT INTO settings VALUES ('bot_chat_id', '777')");
      }
    });
  }
  // Live: the catch-up is over once the heartbeat beats (a chat is selected).
  bool wait_until_live() {
    // The username setting is the phone with all but its last four digits hidden: 5511987654321
    // has 13 digits, so nine asterisks come before 4321.
    return eventually("SELECT value FROM settings WHERE key = 'telegram_username'",
                      "+*********4321\n") &&
           eventually("SELECT value != '0' FROM settings "
                      "WHERE key = 'monitor_connection_heartbeat'",
                      "1\n");
  }
};

TEST_F(MonitorProcessFixture, KeywordMessageIsStoredDeliveredEverywhereAndLogged) {
  configure();
  TarvixProcess monitor(options());
  ASSERT_TRUE(wait_until_live());
  // Of the three messages only 10 is a hit: 11 has no keyword, and 12 comes from a chat that is
  // not selected.
  post(new_message(10, "nova vaga de python remoto"));
  post(new_message(11, "bom dia a todos"));
  post(new_message(12, "vaga em outro lugar", -1002000000002));
  // python is recorded as the keyword although vaga also occurs, and bot, desktop and saved
  // messages each report delivered.
  ASSERT_TRUE(eventually(
      "SELECT message_id, keyword, delivery_status, delivery_details FROM occurrences",
      "10|python|delivered|{\"bot\":\"delivered\",\"desktop\":\"delivered\","
      "\"saved_messages\":\"delivered\"}\n"));
  auto texts = bot.texts();
  ASSERT_EQ(texts.size(), 1u);
  // The alert shows the keyword in capitals, the chat title, the sender's full name, the text, and
  // a t.me link built from the chat username and message id 10.
  EXPECT_EQ(texts[0],
            "🚨 PYTHON detectado\nGrupo: Vagas Dev\nAutor: Bruno Lima\n\n"
            "nova vaga de python remoto\n\n🔗 Abrir mensagem: https://t.me/vagasdev/10");
  auto saved = saved_messages();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["text"], texts[0]);
  // Saved messages means the account's own chat, kOwnId.
  EXPECT_EQ(saved[0]["chat_id"], kOwnId);
  // The non-hit after it moved the checkpoint; the other chat left no checkpoint.
  EXPECT_TRUE(eventually("SELECT COUNT(*) FROM settings WHERE key LIKE 'last_message_scan_at:%'",
                         "1\n"));
  // The alert's log line can come after the database row, so the output is polled for up to 10 s.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (monitor.output().find("🚨 Alerta delivered em ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(monitor.output().find("🚨 Alerta delivered em "), std::string::npos);
  EXPECT_NE(monitor.output().find("✅ Monitorando 1 grupo(s): Vagas Dev."), std::string::npos);
  // The bot token's text must never appear in the output.
  EXPECT_EQ(monitor.output().find("SEGREDO"), std::string::npos);
}

TEST_F(MonitorProcessFixture, OnlyOneMonitorRuns) {
  configure();
  TarvixProcess first(options());
  ASSERT_TRUE(wait_until_live());
  // The pid file holds the first process's pid with no line break; it is read whole.
  std::ifstream pid_in(dir.path() / ".monitor_bug.pid");
  std::string pid_text((std::istreambuf_iterator<char>(pid_in)), {});
  EXPECT_EQ(pid_text, std::to_string(first.pid()));
  // A second start fails with status 1 and the already-running message, both as the monitor and
  // with --listar-grupos, and leaves the pid file as it was.
  for (auto args : {std::vector<std::string>{"--monitor"},
                    std::vector<std::string>{"--monitor", "--listar-grupos"}}) {
    TarvixProcess second(options(args));
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(20)), 1);
    EXPECT_NE(second.output().find("O Vevuzev iz OVI já está em execução."), std::string::npos);
  }
  std::ifstream again(dir.path() / ".monitor_bug.pid");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), pid_text);
}

TEST_F(MonitorProcessFixture, FailedBotSendIsRetriedOnceTheBotIsBack) {
  configure();
  // The bot answers 502 from the start, so the first send fails.
  bot.set_down(true);
  TarvixProcess monitor(options());
  ASSERT_TRUE(wait_until_live());
  post(new_message(20, "vaga python"));
  // The status is partial, and the bot entry names the HTTP status it got.
  ASSERT_TRUE(eventually("SELECT delivery_status, json_extract(delivery_details, '$.bot') "
                         "FROM occurrences",
                         "partial|failed: http_502\n"));
  EXPECT_TRUE(eventually("SELECT value FROM settings WHERE key = 'monitor_notification_error'",
                         "Falha no envio de alerta\n"));
  bot.set_down(false);
  // The retry pass comes every 20 s, the first one 20 s after the start.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Two seconds after the bot is back, no retry pass has run yet, so the status is still partial.
  EXPECT_EQ(query("SELECT delivery_status FROM occurrences"), "partial\n");
  EXPECT_TRUE(eventually("SELECT delivery_status FROM occurrences", "delivered\n",
                         std::chrono::seconds(60)));
  // A 502 records no text, so exactly one accepted send shows that the retry did not repeat.
  EXPECT_EQ(bot.texts().size(), 1u);
}

TEST_F(MonitorProcessFixture, NothingIsLostWhenKilledDuringABurst) {
  configure(/*with_bot=*/true);
  // hits ends at 120, since every even i from 1 to 240 is a hit.
  int hits = 0;
  {
    TarvixProcess monitor(options());
    ASSERT_TRUE(wait_until_live());
    // After the start's catch-up, which moved the checkpoint to its own start.
    const std::int64_t base = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    // i / 12 groups the dates: i from 1 to 11 fall on base, 12 to 23 on base + 1, and 240 on base
    // + 20.
    for (int i = 1; i <= 240; ++i) {
      bool hit = i % 2 == 0;
      hits += hit;
      // Bursts of twelve messages in one second: the catch-up boundary is a whole second.
      post(new_message(100 + i, hit ? "vaga aberta " + std::to_string(i) : "conversa",
                       kChat, base + i / 12));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits only for the first stored occurrence, up to 20 s, then kills the process outright with
    // kKillSignal.
    while (query("SELECT COUNT(*) FROM occurrences") == "0\n" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    platform::send_signal(monitor.pid(), kKillSignal);
    monitor.wait_exit(std::chrono::seconds(10));
  }
  // The inner scope has ended the first process before the restart, which must store each hit once
  // and deliver it.
  TarvixProcess restarted(options());
  // With 120 hits the expected text is "120|120|120\n": all hits, no repeated message id, all
  // delivered.
  ASSERT_TRUE(eventually("SELECT COUNT(*), COUNT(DISTINCT message_id), "
                         "SUM(delivery_status = 'delivered') FROM occurrences",
                         std::to_string(hits) + "|" + std::to_string(hits) + "|" +
                             std::to_string(hits) + "\n",
                         std::chrono::seconds(60)));
  // A crash repeats at most the deliveries that were in flight (8).
  EXPECT_LE(bot.texts().size(), static_cast<std::size_t>(hits + 8));
  // Saved messages obey the same bound as the bot sends.
  EXPECT_LE(saved_messages().size(), static_cast<std::size_t>(hits + 8));
}

TEST_F(MonitorProcessFixture, AHangingBotApiStallsNeitherTheHeartbeatNorOtherChats) {
  configure();
  // The second chat is selected too, so its messages are processed and checkpointed.
  store::write_transaction([](store::Connection& c) {
    c.exec("INSERT INTO chats (chat_id, name, selected) VALUES (-1002000000002, 'Outro', 1)");
  });
  TarvixProcess monitor(options());
  ASSERT_TRUE(wait_until_live());
  // From here on, every sendMessage waits in the fake until set_hang(false).
  bot.set_hang(true);
  post(new_message(30, "vaga python"));
  ASSERT_TRUE(eventually("SELECT delivery_status FROM occurrences", "pending\n"));
  // The heartbeat before the wait; it must change while the send is still held.
  const std::string beat = query("SELECT value FROM settings "
                                 "WHERE key = 'monitor_connection_heartbeat'");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  post(new_message(31, "bom dia", -1002000000002, now + 5));
  // The other chat's message is processed at once while the send hangs (up to 15 s).
  EXPECT_TRUE(eventually("SELECT COUNT(*) FROM settings "
                         "WHERE key = 'last_message_scan_at:-1002000000002'",
                         "1\n", std::chrono::seconds(5)));
  // And the heartbeat goes on beating (every 10 s).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(13);
  // Waits up to 13 s, a 10 s heartbeat plus slack, for the heartbeat value to change.
  while (query("SELECT value FROM settings WHERE key = 'monitor_connection_heartbeat'") == beat &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The held alert is still pending, so the heartbeat changed while the send hung.
  EXPECT_EQ(query("SELECT delivery_status FROM occurrences"), "pending\n");
  EXPECT_NE(query("SELECT value FROM settings WHERE key = 'monitor_connection_heartbeat'"), beat);
  // Answers the held request before the monitor is destroyed.
  bot.set_hang(false);
}

TEST_F(MonitorProcessFixture, MessagesOfTheCheckpointsSecondAreCaughtUpAfterAStop) {
  configure();
  std::int64_t t = 0;
  {
    TarvixProcess monitor(options());
    ASSERT_TRUE(wait_until_live());
    // Past the start's catch-up, which moved the checkpoint to its own start.
    t = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()).count() + 1;
    post(new_message(40, "conversa", kChat, t));
    // The checkpoint is stored as the ISO UTC text of the message's date, so it must equal t
    // exactly.
    const std::string at_t = common::iso_utc(common::TimePoint(std::chrono::seconds(t)));
    ASSERT_TRUE(eventually("SELECT value FROM settings WHERE key = 'last_message_scan_at:" +
                               std::to_string(kChat) + "'",
                           at_t + "\n"));
    // A polite stop with kTerminateSignal, unlike the kill in the burst test.
    platform::send_signal(monitor.pid(), kTerminateSignal);
    monitor.wait_exit(std::chrono::seconds(10));
  }
  // Sent in the same second, it reached Telegram while the monitor was stopped.
  post(new_message(41, "vaga de python", kChat, t));
  TarvixProcess restarted(options());
  // After the restart 41 is the only occurrence, and it is delivered; 40 has no keyword.
  EXPECT_TRUE(eventually("SELECT message_id, delivery_status FROM occurrences", "41|delivered\n"));
  // Two messages are recovered because the catch-up reads the checkpoint's own second t again: 40,
  // already seen, and 41, the one alert.
  EXPECT_TRUE(eventually("SELECT event_type, message FROM system_events ORDER BY id DESC LIMIT 1",
                         "monitor|Recuperadas 2 mensagens de 1 grupo enquanto o monitor estava "
                         "parado; 1 alerta.\n"));
}

TEST_F(MonitorProcessFixture, AReconnectionCatchesUpWhatTheUpdatesDropped) {
  configure();
  TarvixProcess monitor(options());
  ASSERT_TRUE(wait_until_live());
  // The connection goes down, a message flagged dropped for the fake TDLib arrives, and after 300
  // ms the connection is ready again; the catch-up on reconnection must find message 50.
  post({{"connection", "connecting"}});
  json dropped = new_message(50, "vaga de python na queda");
  dropped["new_message"]["dropped"] = true;
  post(dropped);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  post({{"connection", "ready"}});
  EXPECT_TRUE(eventually("SELECT message_id, delivery_status FROM occurrences", "50|delivered\n"));
}

TEST_F(MonitorProcessFixture, LongAstralAlertFitsTelegramsLimitOnBothChannels) {
  configure();
  TarvixProcess monitor(options());
  ASSERT_TRUE(wait_until_live());
  // "vaga " is 5 UTF-16 units and each rocket is 2, so the text alone is 5005 units, above the
  // 4096 limit, and the alert must be split.
  std::string text = "vaga ";
  for (int i = 0; i < 2500; ++i) text += "🚀";
  post(new_message(60, text));
  ASSERT_TRUE(eventually("SELECT delivery_status FROM occurrences", "delivered\n"));
  // Counts UTF-16 units from UTF-8: continuation bytes count nothing, a four-byte lead counts 2
  // and any other lead counts 1.
  auto utf16 = [](const std::string& part) {
    std::size_t units = 0;
    for (unsigned char byte : part) {
      if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
  };
  auto texts = bot.texts();
  ASSERT_GE(texts.size(), 2u);
  for (const auto& part : texts) EXPECT_LE(utf16(part), 4096u);
  // Saved messages get as many parts as the bot.
  EXPECT_EQ(saved_messages().size(), texts.size());
}

TEST_F(MonitorProcessFixture, ARefusedAlertDoesNotHoldBackTheRetryOfOthers) {
  configure();
  bot.set_down(true);
  TarvixProcess monitor(options());
  ASSERT_TRUE(wait_until_live());
  post(new_message(70, "vaga um"));
  post(new_message(71, "vaga dois"));
  // Both alerts wait as partial while the bot is down.
  ASSERT_TRUE(eventually("SELECT COUNT(*) FROM occurrences WHERE delivery_status = 'partial'",
                         "2\n"));
  bot.set_down(false);
  // 70 ends failed with http_400 while 71 is delivered, so one alert's refusal does not stop the
  // retry of the rest.
  bot.refuse_next(1);  // the Bot API refuses the oldest alert itself (400)
  EXPECT_TRUE(eventually("SELECT message_id, json_extract(delivery_details, '$.bot') "
                         "FROM occurrences ORDER BY message_id",
                         "70|failed: http_400\n71|delivered\n", std::chrono::seconds(60)));
}

}  // namespace
}  // namespace tarvix::test
