/*
 * Tests the monitor's run loop against a temporary database and a fake Telegram client. The
 * fixture builds an AlertProcessor and a RunContext that share the client, the config, one worker
 * thread and a captured output stream. Each test drives one coroutine (group listing, catch-up or
 * a whole authorized run) on a fresh io_context. Whole-run tests poll on a 10 ms timer in the same
 * loop. They inject events through the fake client and end the connection once their condition
 * holds or a deadline passes. They then check the stored settings, the occurrences and the printed
 * text.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <sstream>

#include "common/iso_time.h"
#include "monitor/monitor.h"
#include "store/database.h"
#include "store/settings.h"
#include "support/test_database.h"
#include "unit/monitor/fake_telegram_client.h"

namespace tarvix::monitor {
namespace {

using telegram::ChatKind;

// Declaration order matters: run_context is built from *processor and is declared after it, so it
// is destroyed first.
struct MonitorRunFixture : ::testing::Test {
  test::TestDatabase db;
  test::FakeTelegramClient client;
  Config config;
  // A single worker thread. TearDown joins it, so posted work ends before any member of the
  // fixture is destroyed.
  asio::thread_pool workers{1};
  std::ostringstream out;
  std::unique_ptr<AlertProcessor> processor;
  std::unique_ptr<RunContext> run_context;

  void SetUp() override {
    config.notification_mode = "salvos";
    // The three-argument callback does nothing, so whatever the processor passes it has no effect
    // in these tests.
    processor = std::make_unique<AlertProcessor>(ProcessorDependencies{
        client, config, platform::Os::other, [](auto&, auto&, auto&) {}, workers, out});
    run_context = std::make_unique<RunContext>(client, config, *processor, out);
    // Text containing this keyword is a hit: "preço novo" becomes an occurrence, while "conversa
    // ao vivo" does not.
    store::set_setting("keyword", "preço");
  }
  void TearDown() override { workers.join(); }

  // loop.run() returns once the coroutine and everything it queued have finished. done.get() then
  // rethrows any exception the coroutine raised, which fails the test.
  void run(asio::awaitable<void> work) {
    asio::io_context loop;
    auto done = asio::co_spawn(loop, std::move(work), asio::use_future);
    loop.run();
    done.get();
  }
  // Each row reads "id name kind selected username", with '-' for a NULL username. Rows sort by
  // ascending chat_id, so -1002 comes before -1001.
  std::vector<std::string> chat_rows() {
    return store::read_transaction([](store::Connection& c) {
      std::vector<std::string> rows;
      auto q = c.prepare(
          "SELECT chat_id, name, kind, selected, COALESCE(username, '-') FROM chats "
          "ORDER BY chat_id");
      while (q.step()) {
        rows.push_back(std::to_string(q.int64(0)) + " " + q.text(1) + " " + q.text(2) + " " +
                       std::to_string(q.int64(3)) + " " + q.text(4));
      }
      return rows;
    });
  }
  // Builds a message with the given chat, id, epoch date and text. The chat title is fixed to "G"
  // and the other fields keep their defaults.
  static telegram::Message at(std::int64_t chat, std::int64_t id, std::int64_t date,
                              const std::string& text) {
    telegram::Message m;
    m.chat_id = chat;
    m.message_id = id;
    m.date = date;
    m.text = text;
    m.chat_title = "G";
    return m;
  }
};

// A non-empty username gives "@name". Otherwise the label is "+" followed by the phone's digits,
// all masked except the last four. For example, "+55 (11) 98765-4321" keeps 13 digits and becomes
// nine stars plus 4321. A phone of four digits or fewer is shown unmasked, and an empty username
// falls back to the phone.
TEST(AccountLabel, UsernameOrMaskedPhone) {
  struct Case {
    std::optional<std::string> username;
    std::string phone, label;
  };
  const Case cases[] = {
      {"ana", "5511987654321", "@ana"},
      {std::nullopt, "5511987654321", "+*********4321"},
      {std::nullopt, "+55 (11) 98765-4321", "+*********4321"},
      {std::nullopt, "1234", "+1234"},
      {std::nullopt, "", "+"},
      {"", "12345", "+*2345"},
  };
  for (const auto& c : cases) {
    telegram::Account account{1, c.username, c.phone, "", ""};
    EXPECT_EQ(account_label(account), c.label) << c.phone;
  }
}

// The first sync stores the group and the channel (kind "grupo" or "canal") and drops the private
// chat. It marks only the target -1002 as selected.
TEST_F(MonitorRunFixture, GroupSyncKeepsSelectionSkipsPrivateChatsAndSelectsTheTargetOnce) {
  sync_groups({{-1001, "Antigo", ChatKind::group, std::nullopt, false},
               {-1002, "Canal", ChatKind::channel, "canal", false},
               {5, "Pessoa", ChatKind::private_chat, std::nullopt, false}},
              -1002);
  EXPECT_EQ(chat_rows(), (std::vector<std::string>{"-1002 Canal canal 1 canal",
                                                   "-1001 Antigo grupo 0 -"}));
  // Although -1001 is now the target, it stays unselected. Meanwhile -1002, absent from this list,
  // keeps its row and its selection, and only -1001's name and username change.
  sync_groups({{-1001, "Renomeado", ChatKind::group, "novo", true}}, -1001);
  EXPECT_EQ(chat_rows(), (std::vector<std::string>{"-1002 Canal canal 1 canal",
                                                   "-1001 Renomeado grupo 0 novo"}));
}

// The private chat is skipped, and the repeated -1001 is printed once, from its first entry. That
// entry has the flag false, so it shows no "(arquivado)".
TEST_F(MonitorRunFixture, ListingPrintsEachGroupOnceMainListFirst) {
  client.dialog_list = {{-1001, "Grupo A", ChatKind::group, std::nullopt, false},
                        {7, "Pessoa", ChatKind::private_chat, std::nullopt, false},
                        {-1002, "Canal B", ChatKind::channel, std::nullopt, true},
                        {-1001, "Grupo A", ChatKind::group, std::nullopt, true}};
  run(list_groups(*run_context));
  EXPECT_EQ(out.str(),
            "\nGrupos, canais e conversas encontrados:\n\n"
            "-1001\t[grupo]\tGrupo A\n"
            "-1002\t[canal (arquivado)]\tCanal B\n\n"
            "Copie o número da conversa desejada para TARGET_CHAT_ID no arquivo .env.\n");
  // Listing only prints, and the chats table stays empty.
  EXPECT_TRUE(chat_rows().empty());
}

// Four selected chats: -1001 has a readable checkpoint, -1002 an unparsable one, -1003 a history
// read that fails, and -1004 no checkpoint at all.
TEST_F(MonitorRunFixture, CatchUpFromCheckpointFallbackAndLimit) {
  store::write_transaction([](store::Connection& c) {
    c.exec("INSERT INTO chats (chat_id, name, selected) VALUES (-1001, 'A', 1), (-1002, 'B', 1),"
           " (-1003, 'C', 1), (-1004, 'D', 1)");
  });
  const std::int64_t checkpoint = 1765800000;
  store::set_setting("last_message_scan_at:-1001", "2025-12-15T12:00:00+00:00");
  store::set_setting("last_message_scan_at:-1002", "não é data");
  // Newest first. A message of the checkpoint's own second may have come after the last one
  // processed (here it is a hit the previous run never saw), so that second is read again.
  client.histories[-1001] = {at(-1001, 3, checkpoint + 20, "preço novo"),
                             at(-1001, 2, checkpoint + 10, "preço também"),
                             at(-1001, 1, checkpoint, "preço no mesmo segundo"),
                             at(-1001, 0, checkpoint - 1, "preço já visto")};
  client.histories[-1002] = {};
  // -1003 has no history at all (left the group): the others go on.
  client.histories[-1004] = {};
  // Taken before the run, to bound both the 12-hour fallback and the checkpoints written
  // afterwards within 2 seconds.
  double before = common::epoch_seconds_now();
  run(catch_up(*run_context));

  auto processed = store::read_transaction([](store::Connection& c) {
    std::vector<std::int64_t> ids;
    auto q = c.prepare("SELECT message_id FROM occurrences ORDER BY id");
    while (q.step()) ids.push_back(q.int64(0));
    return ids;
  });
  // The history arrives newest first but is processed oldest first. Message 0, dated checkpoint -
  // 1, is not newer than the bound and so is not processed.
  EXPECT_EQ(processed, (std::vector<std::int64_t>{1, 2, 3}));  // oldest first
  EXPECT_EQ(client.history_requests[-1001].limit, 2000);
  // The bound is checkpoint - 1, so messages dated exactly at the checkpoint second are fetched
  // again.
  EXPECT_EQ(client.history_requests[-1001].newer_than, checkpoint - 1);
  // Unreadable checkpoint and no checkpoint at all: the last 12 hours.
  for (std::int64_t chat : {-1002, -1004}) {
    ASSERT_TRUE(client.history_requests[chat].newer_than.has_value());
    EXPECT_NEAR(static_cast<double>(*client.history_requests[chat].newer_than),
                before - 12 * 3600 - 1, 2.0);
  }
  // Every chat whose history was read, even an empty one, gets a new checkpoint near the run's
  // start.
  for (std::int64_t chat : {-1001, -1002, -1004}) {
    auto stored = common::parse_iso(store::get_setting(store::keys::last_message_scan_at(chat)));
    ASSERT_TRUE(stored.has_value());
    EXPECT_NEAR(common::epoch_seconds(*stored), before, 2.0);
  }
  // The chat whose read failed keeps no checkpoint and is reported, while the other chats still
  // complete.
  EXPECT_EQ(store::get_setting("last_message_scan_at:-1003"), "");
  EXPECT_NE(out.str().find("Não foi possível ler o histórico do grupo -1003"), std::string::npos);
}

TEST_F(MonitorRunFixture, FullRunRecordsAccountSyncsAndReportsUntilTheConnectionEnds) {
  client.dialog_list = {{-1001, "Zeta", ChatKind::group, std::nullopt, false},
                        {-1002, "Alfa", ChatKind::channel, std::nullopt, false}};
  store::write_transaction(
      [](store::Connection& c) { c.exec("INSERT INTO chats (chat_id, name, selected) VALUES "
                                        "(-1001, 'Zeta', 1), (-1002, 'Alfa', 1)"); });
  client.histories[-1001] = {};
  client.histories[-1002] = {};
  // A 20 ms heartbeat lets the two alive checks happen quickly.
  run_context->heartbeat_period = std::chrono::milliseconds(20);
  asio::io_context loop;
  auto done = asio::co_spawn(loop, run_authorized(*run_context, false), asio::use_future);
  // Once the heartbeat is live, a message arrives; once it is delivered, the connection ends.
  asio::steady_timer poll(loop);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool injected = false;
  // Reschedules itself every 10 ms on the same loop, so the checks run between the monitor's own
  // steps without any locking.
  std::function<void()> step = [&] {
    poll.expires_after(std::chrono::milliseconds(10));
    poll.async_wait([&](auto) {
      bool late = std::chrono::steady_clock::now() > deadline;
      // Injects the live message once, as soon as the heartbeat setting reads something other than
      // "0", or at the deadline.
      if (!injected && (store::get_setting("monitor_connection_heartbeat") != "0" || late)) {
        // Fails the test if the injection happened only because the deadline passed.
        EXPECT_NE(store::get_setting("monitor_connection_heartbeat"), "0");
        client.events.on_new(at(-1001, 9, 1765800000, "preço ao vivo"));
        injected = true;
      }
      // Ends the connection once the live hit is saved and two alive checks have run, or at the
      // deadline.
      if ((injected && client.saved.size() == 1 && client.alive_checks >= 2) || late) {
        client.end_connection();
      } else {
        step();
      }
    });
  };
  step();
  loop.run();
  done.get();
  // The fake account supplies user id 42. With no username, the stored name is the masked phone.
  EXPECT_EQ(store::get_setting("telegram_user_id"), "42");
  EXPECT_EQ(store::get_setting("telegram_username"), "+*********4321");
  // Groups are listed by name (Alfa, Zeta), not by chat id.
  EXPECT_NE(out.str().find("✅ Monitorando 2 grupo(s): Alfa, Zeta.\n"), std::string::npos);
  // After the connection ends, the heartbeat setting returns to "0" and no error is recorded.
  EXPECT_EQ(store::get_setting("monitor_connection_heartbeat"), "0");
  EXPECT_EQ(store::get_setting("monitor_last_error"), "");
  EXPECT_GE(client.alive_checks, 2);
  EXPECT_EQ(client.saved.size(), 1u);
  EXPECT_TRUE(client.closed);
}

// Tally fields are messages, groups and alerts. Numbers use '.' as the thousands separator, a
// count of 1 takes the singular and 0 takes the plural. The reason picks "parado" or "sem
// conexão".
TEST(AwaySummary, CountsInBrazilianFormat) {
  struct Case {
    CatchUpTally tally;
    AwayReason reason;
    std::string text;
  };
  const Case cases[] = {
      {{1234, 12, 3}, AwayReason::stopped,
       "Recuperadas 1.234 mensagens de 12 grupos enquanto o monitor estava parado; 3 alertas."},
      {{1, 1, 1}, AwayReason::disconnected,
       "Recuperada 1 mensagem de 1 grupo enquanto o monitor estava sem conexão; 1 alerta."},
      {{0, 2, 0}, AwayReason::stopped,
       "Recuperadas 0 mensagens de 2 grupos enquanto o monitor estava parado; 0 alertas."},
      {{1234567, 100, 1000}, AwayReason::stopped,
       "Recuperadas 1.234.567 mensagens de 100 grupos enquanto o monitor estava parado; "
       "1.000 alertas."},
  };
  for (const auto& c : cases) EXPECT_EQ(away_summary(c.tally, c.reason), c.text);
}

// Drives a whole run: `script` is called every 10 ms on the loop and returns true to end the
// connection; the run also ends after 15 s.
struct ScriptedRun : MonitorRunFixture {
  // Same polling scheme as the full-run test, but the exit condition comes from the caller's
  // script.
  void run_until(const std::function<bool()>& script) {
    asio::io_context loop;
    auto done = asio::co_spawn(loop, run_authorized(*run_context, false), asio::use_future);
    asio::steady_timer poll(loop);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::function<void()> step = [&] {
      poll.expires_after(std::chrono::milliseconds(10));
      poll.async_wait([&](auto) {
        // end_connection makes run_authorized return, so loop.run() finishes. done.get() then
        // surfaces any exception from the run.
        if (script() || std::chrono::steady_clock::now() > deadline) client.end_connection();
        else step();
      });
    };
    step();
    loop.run();
    done.get();
  }
  // Inserts a selected chat and gives it an empty history, so catch-up reads it without error.
  void select(std::int64_t chat) {
    store::write_transaction([&](store::Connection& c) {
      c.execute("INSERT INTO chats (chat_id, name, selected) VALUES (?, 'G', 1)", chat);
    });
    client.histories[chat] = {};
  }
  std::string checkpoint(std::int64_t chat) {
    return store::get_setting(store::keys::last_message_scan_at(chat));
  }
  // Counts every recorded occurrence, which is one per matched message in these tests.
  std::int64_t occurrence_count() {
    return store::read_transaction([](store::Connection& c) {
      auto q = c.prepare("SELECT COUNT(*) FROM occurrences");
      q.step();
      return q.int64(0);
    });
  }
  // Returns "type: message" for the newest system event, or an empty string if there is none.
  std::string last_event() {
    return store::read_transaction([](store::Connection& c) {
      auto q = c.prepare("SELECT event_type || ': ' || message FROM system_events "
                         "ORDER BY id DESC LIMIT 1");
      return q.step() ? q.text(0) : std::string();
    });
  }
  // A heartbeat has been written and is not the "connection lost" mark: the run has caught up
  // and reports its connection. Before the first one the setting is still empty.
  bool live() {
    // Both the empty string (no beat yet) and "0" (connection lost) count as not live.
    const std::string beat = store::get_setting("monitor_connection_heartbeat");
    return !beat.empty() && beat != "0";
  }
};

TEST_F(ScriptedRun, AFloodWaitedHistoryIsReadAgainAndKeepsItsCheckpointMeanwhile) {
  const std::int64_t chat = -1001, t = 1765800000;
  select(chat);
  store::set_setting("last_message_scan_at:-1001", "2025-12-15T12:00:00+00:00");
  client.histories[chat] = {at(chat, 5, t + 5, "preço perdido")};
  // The first history read for the chat fails with a 429 error, and the catch-up must read it
  // again later.
  client.history_fails_once.emplace(chat,
                                    telegram::TelegramError(429, "Too Many Requests: retry after 1"));
  run_context->heartbeat_period = std::chrono::milliseconds(20);
  bool sent_live = false;
  std::string checkpoint_after_live;
  run_until([&] {
    if (!live()) return false;
    if (!sent_live) {
      sent_live = true;
      client.events.on_new(at(chat, 9, t + 9, "conversa ao vivo"));
      // Captured right after the live message was delivered, while the failed history was still
      // unread.
      checkpoint_after_live = checkpoint(chat);
    }
    // Finishes once the retried read has recorded its one hit and moved the checkpoint.
    return occurrence_count() == 1 && checkpoint(chat) != "2025-12-15T12:00:00+00:00";
  });
  // The live message came while the history was still unread: it left the checkpoint alone.
  EXPECT_EQ(checkpoint_after_live, "2025-12-15T12:00:00+00:00");
  // Only "preço perdido" matches the keyword. The live message contains no keyword and adds
  // nothing.
  EXPECT_EQ(occurrence_count(), 1);
  EXPECT_EQ(client.saved.size(), 1u);
  EXPECT_NE(out.str().find("Não foi possível ler o histórico do grupo -1001: Too Many Requests"),
            std::string::npos);
}

// Drops the connection after the first catch-up, places a hit only in the history, then
// reconnects. The test expects a second catch-up to find the hit and record an away summary.
TEST_F(ScriptedRun, AReconnectionCatchesUpWhatTheUpdatesSkipped) {
  const std::int64_t chat = -1001;
  select(chat);
  // The gap's message is dated after the moment the connection drops, which is after the
  // checkpoint the first catch-up left (however long the run took to start).
  std::int64_t gap_date = 0;
  run_context->heartbeat_period = std::chrono::milliseconds(20);
  // Each script call advances at most one phase, so every step gets at least one 10 ms tick.
  enum { starting, offline, back, done } phase = starting;
  std::string checkpoint_while_back;
  run_until([&] {
    switch (phase) {
      case starting:
        if (!live()) return false;
        client.events.on_connection(false);
        // Dated one second after now, so the gap message is newer than any checkpoint the first
        // catch-up could have written.
        gap_date = static_cast<std::int64_t>(common::epoch_seconds_now()) + 1;
        // Arrives in the history only: TDLib did not replay it.
        client.histories[chat].insert(client.histories[chat].begin(),
                                      at(chat, 7, gap_date, "preço durante a queda"));
        phase = offline;
        return false;
      case offline:
        // Reconnects and immediately delivers a live message without the keyword. The test then
        // checks that this message does not advance the checkpoint past the gap.
        client.events.on_connection(true);
        client.events.on_new(at(chat, 8, gap_date + 2, "conversa depois da volta"));
        checkpoint_while_back = checkpoint(chat);
        phase = back;
        return false;
      case back:
        // Waits until the reconnection catch-up has recorded the gap message.
        if (occurrence_count() == 0) return false;
        phase = done;
        return false;
      case done:
        // Ends once the newest system event is the "sem conexão" summary.
        return last_event().find("sem conexão") != std::string::npos;
    }
    return true;
  });
  EXPECT_EQ(occurrence_count(), 1);
  EXPECT_EQ(client.saved.size(), 1u);
  // The live message after the reconnection did not move the checkpoint past the gap.
  auto held = common::parse_iso(checkpoint_while_back);
  ASSERT_TRUE(held);
  EXPECT_LT(common::epoch_seconds(*held), static_cast<double>(gap_date));
  EXPECT_EQ(last_event(),
            "monitor: Recuperada 1 mensagem de 1 grupo enquanto o monitor estava sem conexão; "
            "1 alerta.");
}

// A signed-out account makes the run record a reconnect message and close the client, with no
// timer needed.
TEST_F(MonitorRunFixture, NotSignedInRecordsTheErrorAndCloses) {
  client.signed_in = false;
  run(run_authorized(*run_context, false));
  EXPECT_EQ(store::get_setting("monitor_last_error"),
            "Telegram desconectado. Conecte a conta novamente.");
  EXPECT_TRUE(client.closed);
}

// With no selected chat, the run still reports and checks liveness. The heartbeat setting ends at
// "0".
TEST_F(MonitorRunFixture, NoSelectedChatKeepsTheHeartbeatAtZero) {
  run_context->heartbeat_period = std::chrono::milliseconds(10);
  asio::io_context loop;
  auto done = asio::co_spawn(loop, run_authorized(*run_context, false), asio::use_future);
  // Ends the connection once the heartbeat has beaten twice (or after 10 s).
  asio::steady_timer poll(loop);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::function<void()> wait_for_beats = [&] {
    poll.expires_after(std::chrono::milliseconds(10));
    poll.async_wait([&](auto) {
      // Ends after two alive checks, or after 10 seconds.
      if (client.alive_checks >= 2 || std::chrono::steady_clock::now() > deadline) {
        client.end_connection();
      } else {
        wait_for_beats();
      }
    });
  };
  wait_for_beats();
  loop.run();
  done.get();
  // An empty group list prints as ": .".
  EXPECT_NE(out.str().find("✅ Monitorando 0 grupo(s): .\n"), std::string::npos);
  EXPECT_GE(client.alive_checks, 2);
  EXPECT_EQ(store::get_setting("monitor_connection_heartbeat"), "0");
}

}  // namespace
}  // namespace tarvix::monitor
