// Connecting the Telegram account from the dashboard: the three sign-in steps (credentials and
// phone, login code, two-step password), the connection test and the refresh of the group list.
//
// Each step that uses the Telegram session store runs under the supervisor's session store hold:
// taking it stops any monitor and keeps the watchdog and every other start away until it is
// released, so the store is never used by two processes. What happens to the monitor afterwards:
//   credentials      nothing; the watchdog starts it again once an identity is recorded
//   code, password   monitoring enabled and the monitor started, once signed in
//   test             started again if it was running and monitoring is still on
//   refresh          after a success, started if monitoring is on; after a failure, started
//                    again if it was running and monitoring is still on
// "Still on" is read when the operation has ended, so a pause made meanwhile is kept.
//
// In demo mode no Telegram call is made: fixed placeholder credentials, a fixed five-digit code
// and fixed notices stand in for the account.
//
// Every Telegram failure becomes a notice from friendly_error, on the step or view where it
// happened; settings saved before the failure stay saved.
#pragma once

#include <string>

#include "dashboard/http.h"
#include "telegram/telegram_auth.h"

namespace tarvix::dashboard {

class MonitorSupervisor;

inline constexpr const char* DEMO_API_ID = "1234567";
inline constexpr const char* DEMO_API_HASH = "demo0000000000000000000000000000";
inline constexpr const char* DEMO_PHONE = "+5511999990000";
inline constexpr const char* DEMO_LOGIN_CODE = "12345";
inline constexpr const char* DEMO_USER_ID = "123456789";
inline constexpr const char* DEMO_USERNAME = "@tarvix_demo";

inline constexpr const char* CREDENTIALS_MISSING = "Preencha os três campos para continuar.";
inline constexpr const char* DEMO_TEST_OK =
    "Tudo certo! O Telegram de demonstração está conectado.";
inline constexpr const char* DEMO_GROUPS_REFRESHED = "Lista de grupos atualizada.";

// "+" and the digits when they begin with 55, else "+55" and the digits; every character of the
// input that is not an ASCII digit is dropped. No digits give "+55".
std::string normalize_phone(const std::string& typed);

class Onboarding {
 public:
  // `auth` says where the Telegram operations work; the product passes the defaults.
  Onboarding(MonitorSupervisor& supervisor, bool demo_mode, telegram::AuthContext auth = {});

  // Step "api": saves telegram_api_id, telegram_api_hash and telegram_phone (all three valid, or
  // nothing saved) and asks Telegram for a code. Lands on "code", or on "complete" when the
  // session store already holds a login.
  Notice credentials(const std::string& api_id, const std::string& api_hash,
                     const std::string& phone);
  // Step "code": lands on "password" for an account with two-step verification, else "complete".
  Notice code(const std::string& code);
  // Step "password", the password exactly as typed.
  Notice password(const std::string& password);

  // "Tudo certo! Telegram conectado como {identity}." or the failure; no view.
  Notice test_telegram();
  // "Lista atualizada: {count} grupos e canais disponíveis no Telegram." or the failure; view
  // "palavras".
  Notice refresh_groups();

 private:
  void signed_in();

  MonitorSupervisor& supervisor_;
  bool demo_mode_;
  telegram::AuthContext auth_;
};

}  // namespace tarvix::dashboard
