#include "dashboard/onboarding.h"

#include <exception>
#include <functional>
#include <iostream>
#include <string_view>
#include <utility>

#include "dashboard/friendly_error.h"
#include "dashboard/supervision.h"
#include "store/database.h"
#include "store/settings.h"
#include "telegram/td_client.h"

namespace tarvix::dashboard {
namespace {

namespace keys = store::keys;

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string digits_of(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (is_digit(c)) digits += c;
  }
  return digits;
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

Notice onboarding_step(const std::string& step, const std::string& message = "") {
  Notice notice;
  notice.onboarding = true;
  notice.step = step;
  notice.notice = message;
  return notice;
}

Notice words_notice(const std::string& message) {
  Notice notice;
  notice.notice = message;
  notice.view = "palavras";
  return notice;
}

Notice plain_notice(const std::string& message) {
  Notice notice;
  notice.notice = message;
  return notice;
}

std::string demo_code_notice() {
  return std::string("No teste, use o código ") + DEMO_LOGIN_CODE + ".";
}

// How one use of the session store went.
struct HeldOutcome {
  bool monitor_was_running = false;
  std::exception_ptr failure;
};

// Runs the Telegram operation under the session store hold, which is released before this
// returns, so the caller may start the monitor afterwards.
HeldOutcome with_session_store(MonitorSupervisor& supervisor,
                               const std::function<void()>& operation) {
  HeldOutcome outcome;
  try {
    SessionStoreHold hold = supervisor.hold_session_store();
    outcome.monitor_was_running = hold.monitor_was_running();
    operation();
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  return outcome;
}

// The notice for a failed use of the session store. The hold's own error already speaks to the
// user (a monitor is still ending); everything else goes through friendly_error. The log keeps
// only fixed texts and the kind of a Telegram error, never text that may echo what was typed.
std::string failure_notice(const std::exception_ptr& failure, const char* action) {
  try {
    std::rethrow_exception(failure);
  } catch (const SessionStoreBusyError& error) {
    std::cout << "⏳ " << action << ": o monitor ainda está sendo encerrado." << std::endl;
    return error.what();
  } catch (const telegram::TelegramError& error) {
    std::cout << "⚠️ " << action << ": erro do Telegram " << error.kind() << "." << std::endl;
  } catch (const telegram::TelegramAuthError& error) {
    std::cout << "⚠️ " << action << ": " << error.what() << std::endl;  // a fixed text
  } catch (const telegram::TdLibraryError& error) {
    std::cerr << "🚨 " << action << ": " << error.what() << std::endl;  // names only the library
  } catch (...) {
    std::cout << "⚠️ " << action << ": falha." << std::endl;
  }
  return friendly_error(failure);
}

// A monitor that cannot be spawned must not turn a finished sign-in into an error page; the
// watchdog tries again.
void start_monitor_now(MonitorSupervisor& supervisor) {
  try {
    supervisor.start_monitor();
  } catch (const std::exception& error) {
    std::cerr << "🚨 Não foi possível iniciar o monitor: " << error.what() << std::endl;
  }
}

// After a Telegram operation that stopped the monitor: monitoring resumes only if it is still
// wanted, so a pause made while the operation ran stays in force.
void resume_monitor_if_enabled(MonitorSupervisor& supervisor) {
  if (store::get_setting(keys::MONITOR_ENABLED) == "1") start_monitor_now(supervisor);
}

}  // namespace

std::string normalize_phone(const std::string& typed) {
  std::string digits = digits_of(typed);
  return digits.starts_with("55") ? "+" + digits : "+55" + digits;
}

Onboarding::Onboarding(MonitorSupervisor& supervisor, bool demo_mode, telegram::AuthContext auth)
    : supervisor_(supervisor), demo_mode_(demo_mode), auth_(std::move(auth)) {}

Notice Onboarding::credentials(const std::string& api_id, const std::string& api_hash,
                               const std::string& phone) {
  std::string id = trimmed(api_id);
  std::string hash = trimmed(api_hash);
  std::string number = normalize_phone(phone);
  bool phone_has_digits = !digits_of(phone).empty();
  if (demo_mode_) {
    id = DEMO_API_ID;
    hash = DEMO_API_HASH;
    number = DEMO_PHONE;
    phone_has_digits = true;
  }
  if (id.empty() || !all_digits(id) || hash.empty() || !phone_has_digits) {
    return onboarding_step("api", CREDENTIALS_MISSING);
  }
  store::write_transaction([&](store::Connection& db) {
    store::set_setting(db, keys::TELEGRAM_API_ID.name, id);
    store::set_setting(db, keys::TELEGRAM_API_HASH.name, hash);
    store::set_setting(db, keys::TELEGRAM_PHONE.name, number);
  });
  if (demo_mode_) return onboarding_step("code");

  // Taking the hold stops the monitor; nothing here starts it again (the watchdog does, once an
  // identity is recorded and monitoring is on).
  std::string outcome;
  HeldOutcome held =
      with_session_store(supervisor_, [&] { outcome = telegram::request_login_code(auth_); });
  if (held.failure) return onboarding_step("api", failure_notice(held.failure, "Pedido de código"));
  return onboarding_step(outcome == "authorized" ? "complete" : "code");
}

Notice Onboarding::code(const std::string& code) {
  if (demo_mode_) {
    if (trimmed(code) != DEMO_LOGIN_CODE) return onboarding_step("code", demo_code_notice());
    store::write_transaction([](store::Connection& db) {
      store::set_setting(db, keys::TELEGRAM_USER_ID.name, DEMO_USER_ID);
      store::set_setting(db, keys::TELEGRAM_USERNAME.name, DEMO_USERNAME);
      store::set_setting(db, keys::ONBOARDING_COMPLETED.name, "1");
      store::set_setting(db, keys::MONITOR_ENABLED.name, "1");
    });
    return onboarding_step("complete");
  }
  std::string outcome;
  HeldOutcome held =
      with_session_store(supervisor_, [&] { outcome = telegram::confirm_login_code(code, auth_); });
  if (held.failure) return onboarding_step("code", failure_notice(held.failure, "Código de login"));
  if (outcome == "password") return onboarding_step("password");
  signed_in();
  return onboarding_step("complete");
}

Notice Onboarding::password(const std::string& password) {
  // The demo sign-in ends at its code and has no password step.
  if (demo_mode_) return onboarding_step("code", demo_code_notice());
  HeldOutcome held =
      with_session_store(supervisor_, [&] { telegram::confirm_password(password, auth_); });
  if (held.failure) {
    return onboarding_step("password", failure_notice(held.failure, "Senha de duas etapas"));
  }
  signed_in();
  return onboarding_step("complete");
}

Notice Onboarding::test_telegram() {
  if (demo_mode_) return plain_notice(DEMO_TEST_OK);
  std::string identity;
  HeldOutcome held =
      with_session_store(supervisor_, [&] { identity = telegram::test_connection(auth_); });
  if (held.monitor_was_running) resume_monitor_if_enabled(supervisor_);
  if (held.failure) return plain_notice(failure_notice(held.failure, "Teste do Telegram"));
  return plain_notice("Tudo certo! Telegram conectado como " + identity + ".");
}

Notice Onboarding::refresh_groups() {
  if (demo_mode_) return words_notice(DEMO_GROUPS_REFRESHED);
  int count = 0;
  HeldOutcome held =
      with_session_store(supervisor_, [&] { count = telegram::refresh_groups(auth_); });
  if (held.failure) {
    if (held.monitor_was_running) resume_monitor_if_enabled(supervisor_);
    return words_notice(failure_notice(held.failure, "Atualização dos grupos"));
  }
  resume_monitor_if_enabled(supervisor_);
  return words_notice("Lista atualizada: " + std::to_string(count) +
                      " grupos e canais disponíveis no Telegram.");
}

void Onboarding::signed_in() {
  store::set_setting(keys::MONITOR_ENABLED, "1");
  start_monitor_now(supervisor_);
}

}  // namespace tarvix::dashboard
