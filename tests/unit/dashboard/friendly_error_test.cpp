#include "dashboard/friendly_error.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/http_client.h"
#include "telegram/td_client.h"
#include "telegram/telegram_auth.h"

namespace tarvix::dashboard {
namespace {

using common::HttpError;
using common::HttpErrorKind;
using telegram::TelegramAuthError;
using telegram::TelegramError;

constexpr const char* kTls =
    "Não foi possível estabelecer uma conexão segura com o Telegram. Confira a data e a hora do "
    "computador; se continuar, procure o suporte.";
constexpr const char* kNetwork =
    "Não conseguimos conectar ao Telegram. Confira sua internet e tente novamente.";
constexpr const char* kSlow =
    "O Telegram demorou para responder. Confira sua internet e tente novamente.";
constexpr const char* kApiFields =
    "Não conseguimos validar os códigos do Telegram. Confira os dois campos e tente novamente.";
constexpr const char* kPhoneFragment = "Confira o telefone, incluindo +55 e o DDD.";
constexpr const char* kLoginExpired =
    "Sua conexão com o Telegram expirou. Conecte a conta novamente.";
constexpr const char* kWrongCode =
    "Código incorreto. Confira o código enviado pelo Telegram e tente novamente.";

HttpError http_error(HttpErrorKind kind) { return HttpError(kind, 0, std::nullopt, std::nullopt); }

// A failure that carries a TLS error as its nested cause, as a request layer would raise it.
std::exception_ptr wrapped_tls_failure() {
  try {
    try {
      throw http_error(HttpErrorKind::tls_certificate);
    } catch (...) {
      std::throw_with_nested(std::runtime_error("pedido falhou"));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

template <class Error>
std::exception_ptr thrown(Error error) {
  return std::make_exception_ptr(std::move(error));
}

TEST(FriendlyError, EachRuleInItsOrder) {
  struct Case {
    const char* what;  // names the case in a failure
    std::exception_ptr error;
    std::string message;
  };
  const std::vector<Case> cases = {
      // 1. Telegram errors by name, whatever else their text would match later.
      {"code invalid", thrown(TelegramError(400, "PHONE_CODE_INVALID")), kWrongCode},
      {"code expired", thrown(TelegramError(400, "PHONE_CODE_EXPIRED")),
       "O código expirou. Solicite um novo código e tente novamente."},
      {"password", thrown(TelegramError(400, "PASSWORD_HASH_INVALID")),
       "A senha de verificação em duas etapas está incorreta. Confira sua senha do Telegram e "
       "tente novamente."},
      {"phone invalid", thrown(TelegramError(400, "PHONE_NUMBER_INVALID")),
       "Confira o telefone, incluindo +55 e o DDD, e tente novamente."},
      {"api id invalid", thrown(TelegramError(400, "API_ID_INVALID")),
       "Não conseguimos validar os códigos do Telegram. Confira o API ID e o API Hash e tente "
       "novamente."},
      {"revoked", thrown(TelegramError(401, "SESSION_REVOKED")),
       "Sua conexão com o Telegram foi encerrada. Conecte a conta novamente."},
      {"unregistered", thrown(TelegramError(401, "AUTH_KEY_UNREGISTERED")), kLoginExpired},
      // The same name as plain text is no Telegram error: only the fragment rule sees it.
      {"name as text", thrown(std::runtime_error("PHONE_CODE_INVALID")), kPhoneFragment},
      // 2. Flood waits, never below one second.
      {"flood 0", thrown(TelegramError(429, "Too Many Requests: retry after 0")),
       "O Telegram limitou as tentativas. Aguarde 1 segundos antes de tentar novamente."},
      {"flood 37", thrown(TelegramError(420, "FLOOD_WAIT_37")),
       "O Telegram limitou as tentativas. Aguarde 37 segundos antes de tentar novamente."},
      // 3. TLS, itself or as the cause of another failure, before any network rule.
      {"certificate", thrown(http_error(HttpErrorKind::tls_certificate)), kTls},
      {"handshake", thrown(http_error(HttpErrorKind::tls)), kTls},
      {"nested certificate", wrapped_tls_failure(), kTls},
      // 4. Network failures by type.
      {"http time-out", thrown(http_error(HttpErrorKind::timeout)), kNetwork},
      {"dns", thrown(http_error(HttpErrorKind::dns)), kNetwork},
      {"refused", thrown(http_error(HttpErrorKind::refused)), kNetwork},
      {"reset", thrown(http_error(HttpErrorKind::connection)), kNetwork},
      {"bad http", thrown(http_error(HttpErrorKind::protocol)), kNetwork},
      {"status 502", thrown(common::HttpStatusError(502)), kNetwork},
      {"tdlib time-out", thrown(telegram::TelegramTimeoutError("getMe")), kNetwork},
      {"system time-out", thrown(std::system_error(ETIMEDOUT, std::generic_category())), kNetwork},
      // Socket failures as the system reports them (Windows Sockets numbers on Windows).
      {"socket reset", thrown(asio::system_error(asio::error::connection_reset)), kNetwork},
      {"socket time-out", thrown(asio::system_error(asio::error::timed_out)), kNetwork},
      {"socket aborted", thrown(asio::system_error(asio::error::connection_aborted)), kNetwork},
      {"broken pipe", thrown(asio::system_error(asio::error::broken_pipe)), kNetwork},
      {"resolution",
       thrown(std::system_error(asio::error::make_error_code(asio::error::host_not_found))),
       kNetwork},
      {"other system error", thrown(std::system_error(ENOENT, std::generic_category())),
       GENERIC_FAILURE_MESSAGE},
      // 5. The login module's own texts, trimmed.
      {"code text", thrown(TelegramAuthError(telegram::LOGIN_CODE_INVALID)), kWrongCode},
      {"expired text", thrown(TelegramAuthError(telegram::LOGIN_CODE_EXPIRED)),
       "O código expirou. Solicite um novo código e tente novamente."},
      {"phone missing", thrown(TelegramAuthError(telegram::PHONE_MISSING)),
       "Conecte sua conta do Telegram novamente para continuar."},
      {"not confirmed", thrown(TelegramAuthError(telegram::ACCOUNT_NOT_CONFIRMED)),
       "Não conseguimos confirmar sua conta do Telegram. Conecte a conta novamente."},
      {"padded text",
       thrown(std::runtime_error("  Código incorreto. Confira e tente novamente.\n")), kWrongCode},
      // 6. Fragments, first row first.
      {"api id not a number", thrown(TelegramAuthError(telegram::API_ID_NOT_A_NUMBER)), kApiFields},
      {"credentials missing", thrown(TelegramAuthError(telegram::API_CREDENTIALS_MISSING)),
       kApiFields},
      {"tdlib api_id", thrown(TelegramError(400, "Valid api_id must be provided")), kApiFields},
      {"api id and phone", thrown(std::runtime_error("API ID for this phone")), kApiFields},
      {"flood on phone", thrown(TelegramError(400, "PHONE_NUMBER_FLOOD")), kPhoneFragment},
      {"timed out text", thrown(std::runtime_error("Operation Timed Out")), kSlow},
      {"connection text", thrown(TelegramError(500, "Connection closed")), kSlow},
      {"unauthorized", thrown(TelegramError(401, "Unauthorized")), kLoginExpired},
      {"login needed", thrown(TelegramAuthError(telegram::LOGIN_NEEDED)), kLoginExpired},
      // 7. Everything else.
      {"empty text", thrown(std::runtime_error("")), GENERIC_FAILURE_MESSAGE},
      {"tdlib sentence", thrown(TelegramError(500, "Request aborted")), GENERIC_FAILURE_MESSAGE},
      {"not an exception", std::make_exception_ptr(42), GENERIC_FAILURE_MESSAGE},
      {"nothing", nullptr, GENERIC_FAILURE_MESSAGE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(friendly_error(c.error), c.message) << c.what;
  }
}

}  // namespace
}  // namespace tarvix::dashboard
