/*
 * Drives one monitoring run on the event loop. run_authorized connects, records in the last-error
 * setting whether the account is signed in, then either prints the dialog list or calls
 * run_monitor, and closes the client whether or not that step threw. run_monitor records the
 * account, upserts the non-private dialogs into the chats table, and holds checkpoints before
 * subscribing to live events. It then starts the background tasks around an awaited first catch_up
 * and waits for the client to close. The tasks share RunContext's flags and two cancellation
 * signals, which stop_background_tasks fires on every exit from run_monitor.
 */
#include "monitor/monitor.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>
#include <fstream>
#include <iostream>
#include <set>

#include "runtime/app_paths.h"
#include "common/iso_time.h"
#include "monitor/output.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "store/chats.h"
#include "store/database.h"
#include "store/occurrences.h"
#include "store/schema.h"
#include "store/settings.h"

namespace tarvix::monitor {
namespace {

constexpr const char* kNotSignedIn = "Telegram desconectado. Conecte a conta novamente.";

// Every kind other than channel, private_chat included, is labelled a group; callers skip private
// chats before they get here.
std::string dialog_kind(telegram::ChatKind kind) {
  return kind == telegram::ChatKind::channel ? "canal" : "grupo";
}

void set_heartbeat(const std::string& value) {
  store::set_setting(store::keys::MONITOR_CONNECTION_HEARTBEAT, value);
}

std::string heartbeat_now() {
  char text[64];
  // Six decimals keep sub-second precision, so 12.5 seconds is written "12.500000"; 64 bytes hold
  // any current epoch value.
  std::snprintf(text, sizeof text, "%.6f", common::epoch_seconds_now());
  return text;
}

// "✅ Monitorando N grupo(s): a, b." with the names in SQLite's text order.
std::string monitoring_line() {
  // With nothing selected the names list is empty and the line reads "✅ Monitorando 0 grupo(s): ."
  return store::read_transaction([](store::Connection& db) {
    auto query = db.prepare("SELECT name FROM chats WHERE selected = 1 ORDER BY name");
    std::vector<std::string> names;
    while (query.step()) names.push_back(query.text(0));
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return "✅ Monitorando " + std::to_string(names.size()) + " grupo(s): " + joined + ".";
  });
}

}  // namespace

// Example: no username and phone "+55 (11) 98765-4321" gives digits "5511987654321" (13 digits),
// masked to nine "*" plus "4321". Four or fewer digits are shown unmasked, and an empty username
// falls through to the phone.
std::string account_label(const telegram::Account& account) {
  if (account.username && !account.username->empty()) return "@" + *account.username;
  std::string digits;
  for (char c : account.phone) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.size() > 4) {
    digits = std::string(digits.size() - 4, '*') + digits.substr(digits.size() - 4);
  }
  return "+" + digits;
}

void sync_groups(const std::vector<telegram::Dialog>& dialogs,
                 std::optional<std::int64_t> target_chat_id) {
  // The dialogs were gathered before: the write transaction stays short.
  store::write_transaction([&](store::Connection& db) {
    auto upsert = db.prepare(
        "INSERT INTO chats (chat_id, name, kind, username) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(chat_id) DO UPDATE SET name = excluded.name, kind = excluded.kind, "
        "username = excluded.username");
    for (const auto& dialog : dialogs) {
      // Private chats never enter the chats table, so they can never be selected.
      if (dialog.kind == telegram::ChatKind::private_chat) continue;
      // The prepared statement is reused for each dialog, so it is reset before new values are
      // bound.
      upsert.reset();
      upsert.bind_all(dialog.chat_id, dialog.title, dialog_kind(dialog.kind), dialog.username);
      upsert.run();
    }
    // The upsert's ON CONFLICT never touches `selected`, so existing choices survive. The target
    // is applied only when the count is zero, so a later user selection is never overridden. A
    // target absent from the table matches no row and leaves nothing selected.
    auto selected = db.prepare("SELECT COUNT(*) FROM chats WHERE selected = 1");
    selected.step();
    if (selected.int64(0) == 0 && target_chat_id) {
      db.execute("UPDATE chats SET selected = 1 WHERE chat_id = ?", *target_chat_id);
    }
  });
}

asio::awaitable<void> list_groups(RunContext& run) {
  auto dialogs = co_await run.client.dialogs();
  write_line(run.out, "");
  write_line(run.out, "Grupos, canais e conversas encontrados:");
  write_line(run.out, "");
  std::set<std::int64_t> printed;
  // The main list first, then the archive.
  for (bool archived : {false, true}) {
    for (const auto& dialog : dialogs) {
      if (dialog.archived != archived || dialog.kind == telegram::ChatKind::private_chat) continue;
      // `printed` spans both passes, so a chat_id listed twice prints once, under the first pass
      // that matched it.
      if (!printed.insert(dialog.chat_id).second) continue;
      write_line(run.out, std::to_string(dialog.chat_id) + "\t[" + dialog_kind(dialog.kind) +
                              (archived ? " (arquivado)" : "") + "]\t" + dialog.title);
    }
  }
  write_line(run.out, "");
  write_line(run.out, "Copie o número da conversa desejada para TARGET_CHAT_ID no arquivo .env.");
}

// Each round checks liveness within heartbeat_limit. Any failure leaves the beat at "0", except
// operation_aborted, which is rethrown so a cancelled run ends this coroutine instead of writing
// again.
asio::awaitable<void> report_connection(RunContext& run) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!run.stopping) {
    std::string beat = "0";
    try {
      co_await run.client.check_alive(run.heartbeat_limit);
      // A live connection with no selected chat still reports "0".
      if (!store::selected_chat_ids().empty()) beat = heartbeat_now();
    } catch (const asio::system_error& error) {
      if (error.code() == asio::error::operation_aborted) throw;
    } catch (const std::exception&) {
    }
    // stop_background_tasks sets stopping before it writes "0"; breaking here keeps a check that
    // was in flight from writing over that "0".
    if (run.stopping) break;
    try {
      set_heartbeat(beat);
    } catch (const std::exception& error) {
      write_line(std::cerr, std::string("Erro ao gravar o sinal de conexão: ") + error.what());
    }
    // The wait starts after the write, so rounds are heartbeat_period plus the check's own time
    // apart.
    timer.expires_after(run.heartbeat_period);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace tarvix::monitor

namespace tarvix::monitor {
namespace {

void record_account(const telegram::Account& account) {
  store::set_setting(store::keys::TELEGRAM_USER_ID, std::to_string(account.id));
  store::set_setting(store::keys::TELEGRAM_USERNAME, account_label(account));
}

// Live messages are processed as they arrive, each on its own; an error ends only that one.
void process_live(RunContext& run, asio::any_io_executor executor, telegram::Message message) {
  asio::co_spawn(executor, run.processor.process_message(std::move(message)),
                 [](std::exception_ptr error, bool) {
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     write_line(std::cerr, std::string("Erro ao processar mensagem: ") + e.what());
                   }
                 });
}

// Runs a background task of the run until it ends; an error it lets escape is logged.
void spawn_task(asio::any_io_executor executor, asio::awaitable<void> task, const char* what) {
  asio::co_spawn(executor, std::move(task), [what](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      write_line(std::cerr, std::string(what) + e.what());
    }
  });
}

// A connection that comes back after having been lost leaves a gap TDLib may not fill: every
// selected chat is caught up again, its checkpoint held from the moment the connection was lost.
void on_connection(RunContext& run, bool ready) {
  if (!ready) {
    if (!run.offline) hold_selected_checkpoints(run);
    run.offline = true;
    return;
  }
  if (!run.offline) return;
  run.offline = false;
  run.catch_up_everything = true;
  wake_catch_up(run);
}

// stopping is set first so loops see it when they wake; the catch-up task is woken so it stops
// waiting. The heartbeat is cancelled before "0" is written, so the reporter cannot put a
// timestamp over it.
void stop_background_tasks(RunContext& run) {
  run.stopping = true;
  wake_catch_up(run);
  run.processor.stop_retries();
  run.heartbeat_cancel.emit(asio::cancellation_type::terminal);
  try {
    set_heartbeat("0");
  } catch (const std::exception& error) {
    write_line(std::cerr, std::string("Erro ao gravar o sinal de conexão: ") + error.what());
  }
  run.retry_cancel.emit(asio::cancellation_type::terminal);
}

}  // namespace

asio::awaitable<void> run_monitor(RunContext& run) {
  // The database is initialised before any setting or chat is read or written below.
  store::init_db();
  record_account(co_await run.client.me());
  sync_groups(co_await run.client.dialogs(), run.config.target_chat_id);
  write_line(run.out, monitoring_line());

  auto executor = co_await asio::this_coro::executor;
  telegram::MessageEvents events;
  // The handlers keep `run` by reference, so the run context must outlive the subscription; edited
  // messages take the same path as new ones.
  events.on_new = [&run, executor](telegram::Message m) { process_live(run, executor, m); };
  events.on_edited = events.on_new;
  events.on_connection = [&run](bool ready) {
    try {
      on_connection(run, ready);
    } catch (const std::exception& e) {
      write_line(std::cerr, std::string("Erro ao tratar a conexão: ") + e.what());
    }
  };
  events.on_error = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      write_line(std::cerr, std::string("Erro ao ler mensagem: ") + e.what());
    }
  };
  // From the first live message on, no checkpoint moves until its chat is caught up.
  hold_selected_checkpoints(run);
  run.client.subscribe(events);
  // This loop is detached with no error logging; it stops only through retry_cancel.
  asio::co_spawn(executor, run.processor.retry_failed_bot_loop(),
                 asio::bind_cancellation_slot(run.retry_cancel.slot(), asio::detached));
  try {
    // Interrupted deliveries go on beside the catch-up; a copy of the same message caught up
    // meanwhile waits for them.
    spawn_task(executor, run.processor.redeliver_pending(), "Erro ao reenviar alertas: ");
    // An exception from the first catch-up reaches the handler below, which stops the background
    // tasks before rethrowing.
    co_await catch_up(run);
    spawn_task(executor, keep_caught_up(run), "Erro na recuperação de mensagens: ");
    asio::co_spawn(executor, report_connection(run),
                   asio::bind_cancellation_slot(run.heartbeat_cancel.slot(), asio::detached));
    co_await run.client.wait_closed();
  } catch (...) {
    stop_background_tasks(run);
    throw;
  }
  // The normal path stops the same tasks once the client has closed.
  stop_background_tasks(run);
}

// The exception is kept and rethrown after close() because a coroutine cannot co_await inside a
// catch block. An unauthorized account returns normally; only the setting records it.
asio::awaitable<void> run_authorized(RunContext& run, bool list_only) {
  std::exception_ptr failure;
  try {
    co_await run.client.connect();
    if (!run.client.authorized()) {
      store::set_setting(store::keys::MONITOR_LAST_ERROR, kNotSignedIn);
    } else {
      store::set_setting(store::keys::MONITOR_LAST_ERROR, "");
      if (list_only) co_await list_groups(run);
      else co_await run_monitor(run);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await run.client.close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tarvix::monitor
