/*
 * Implements friendly_error as a chain of checks tried in a fixed order, each giving a fixed
 * message or nothing: Telegram error names, flood waits, TLS failures searched through nested
 * causes, network failures recognized by exception type and system error code, and last the
 * trimmed error text, matched exactly and then by lower-case fragments. The tables below hold
 * every message the chain can give besides the flood wait's and the generic one; the error's own
 * text is only compared with them, never returned. The exception_ptr overload rethrows to reach
 * the same chain.
 */
#include "dashboard/friendly_error.h"

#include <algorithm>
#include <array>
#include <asio/error.hpp>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/http_client.h"
#include "telegram/td_client.h"

namespace tarvix::dashboard {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Tried in table order through TelegramError::is; the first name that matches wins.
constexpr std::array kTelegramNames = {
    Pair{"PHONE_CODE_INVALID",
         "Código incorreto. Confira o código enviado pelo Telegram e tente novamente."},
    Pair{"PHONE_CODE_EXPIRED", "O código expirou. Solicite um novo código e tente novamente."},
    Pair{"PASSWORD_HASH_INVALID",
         "A senha de verificação em duas etapas está incorreta. Confira sua senha do Telegram e "
         "tente novamente."},
    Pair{"PHONE_NUMBER_INVALID", "Confira o telefone, incluindo +55 e o DDD, e tente novamente."},
    Pair{"API_ID_INVALID",
         "Não conseguimos validar os códigos do Telegram. Confira o API ID e o API Hash e tente "
         "novamente."},
    Pair{"SESSION_REVOKED", "Sua conexão com o Telegram foi encerrada. Conecte a conta novamente."},
    Pair{"AUTH_KEY_UNREGISTERED", "Sua conexão com o Telegram expirou. Conecte a conta novamente."},
};

constexpr std::string_view kTlsMessage =
    "Não foi possível estabelecer uma conexão segura com o Telegram. Confira a data e a hora do "
    "computador; se continuar, procure o suporte.";
constexpr std::string_view kNetworkMessage =
    "Não conseguimos conectar ao Telegram. Confira sua internet e tente novamente.";

// The login module's own messages, rewritten in the words of the rest of the dashboard.
constexpr std::array kExactTexts = {
    Pair{"Código incorreto. Confira e tente novamente.",
         "Código incorreto. Confira o código enviado pelo Telegram e tente novamente."},
    Pair{"O código expirou. Solicite um novo código.",
         "O código expirou. Solicite um novo código e tente novamente."},
    Pair{"O Telegram precisa confirmar esta conta novamente.",
         "Conecte sua conta do Telegram novamente para continuar."},
    Pair{"O Telegram não confirmou a conta conectada.",
         "Não conseguimos confirmar sua conta do Telegram. Conecte a conta novamente."},
};

struct FragmentRule {
  // Rules with fewer than three fragments fill the rest with "", which text_message skips, since
  // an empty fragment would be found in every text.
  std::array<std::string_view, 3> fragments;  // empty entries never match
  std::string_view message;
};

// Order decides overlaps: a text with both "phone" and "timeout" gets the phone message.
// "connection" belongs to the time-out rule, so any text that mentions a connection gets the
// slow-answer message.
constexpr std::array kFragmentRules = {
    FragmentRule{{"api_id", "api id", "api hash"},
                 "Não conseguimos validar os códigos do Telegram. Confira os dois campos e tente "
                 "novamente."},
    FragmentRule{{"phone", "telefone", ""}, "Confira o telefone, incluindo +55 e o DDD."},
    FragmentRule{{"timeout", "timed out", "connection"},
                 "O Telegram demorou para responder. Confira sua internet e tente novamente."},
    FragmentRule{{"unauthorized", "conectada novamente", ""},
                 "Sua conexão com o Telegram expirou. Conecte a conta novamente."},
};

std::optional<std::string> telegram_name_message(const std::exception& error) {
  const auto* telegram = dynamic_cast<const telegram::TelegramError*>(&error);
  if (telegram == nullptr) return std::nullopt;
  for (const auto& [name, message] : kTelegramNames) {
    if (telegram->is(name)) return std::string(message);
  }
  return std::nullopt;
}

std::optional<std::string> flood_wait_message(const std::exception& error) {
  const auto* telegram = dynamic_cast<const telegram::TelegramError*>(&error);
  if (telegram == nullptr) return std::nullopt;
  std::optional<int> seconds = telegram->flood_wait_seconds();
  if (!seconds) return std::nullopt;
  // A reported wait of 0 or less is shown as 1: 0 gives "Aguarde 1 segundos", 42 gives "Aguarde 42
  // segundos".
  return "O Telegram limitou as tentativas. Aguarde " + std::to_string(std::max(*seconds, 1)) +
         " segundos antes de tentar novamente.";
}

bool is_tls_error(const std::exception& error) {
  const auto* http = dynamic_cast<const common::HttpError*>(&error);
  return http != nullptr && (http->kind() == common::HttpErrorKind::tls_certificate ||
                             http->kind() == common::HttpErrorKind::tls);
}

// The error or any cause nested in it (std::throw_with_nested) is a TLS failure.
bool is_tls_failure(const std::exception& error) {
  if (is_tls_error(error)) return true;
  // std::throw_with_nested throws an object deriving from both the thrown type and
  // std::nested_exception, so this cross cast reaches the cause.
  const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
  if (nested == nullptr || !nested->nested_ptr()) return false;
  try {
    // Rethrowing is the only way to inspect the cause; the search recurses to any depth, and a
    // cause that is not a std::exception ends it with false.
    std::rethrow_exception(nested->nested_ptr());
  } catch (const std::exception& cause) {
    return is_tls_failure(cause);
  } catch (...) {
  }
  return false;
}

bool is_system_network_error(const std::system_error& error) {
  const std::error_code code = error.code();
  // Any error of the resolver's category counts, whatever its code.
  if (code.category() == asio::error::get_netdb_category()) return true;  // name resolution
  for (std::errc kind :
       {std::errc::timed_out, std::errc::connection_refused, std::errc::connection_reset,
        std::errc::connection_aborted, std::errc::broken_pipe}) {
    // Comparing an error_code with an errc goes through the category's equivalence, so a
    // connection refused reported in the system category matches connection_refused.
    if (code == kind) return true;
  }
  // Sockets report their own numbers on Windows, which the portable kinds above do not cover.
  for (asio::error::basic_errors kind :
       {asio::error::timed_out, asio::error::connection_refused, asio::error::connection_reset,
        asio::error::connection_aborted, asio::error::broken_pipe}) {
    if (code == asio::error::make_error_code(kind)) return true;
  }
  return false;
}

bool is_network_failure(const std::exception& error) {
  // A TelegramError is judged only by timed_out(), so a Telegram error that has not timed out
  // never reaches the type tests below.
  if (const auto* telegram = dynamic_cast<const telegram::TelegramError*>(&error)) {
    return telegram->timed_out();
  }
  // TLS failures of the HTTP client were already taken by the earlier TLS rule, so every other
  // HTTP client failure lands here.
  if (dynamic_cast<const common::HttpError*>(&error) != nullptr) return true;
  if (dynamic_cast<const common::HttpStatusError*>(&error) != nullptr) return true;
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    return is_system_network_error(*system);
  }
  return false;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> text_message(const std::string& text) {
  for (const auto& [known, message] : kExactTexts) {
    if (text == known) return std::string(message);
  }
  std::string lower = text;
  // Only ASCII letters are lowered; accented letters stay as they are, and the fragments used hold
  // none.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  // Rules in table order, fragments in slot order: the first fragment found anywhere in the text
  // decides.
  for (const auto& rule : kFragmentRules) {
    for (std::string_view fragment : rule.fragments) {
      if (!fragment.empty() && lower.find(fragment) != std::string::npos) {
        return std::string(rule.message);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string friendly_error(const std::exception& error) {
  // The checks follow the header's rule order; moving one changes which message wins, so a
  // Telegram error that is both a flood wait and timed out keeps the flood message.
  if (auto message = telegram_name_message(error)) return *message;
  if (auto message = flood_wait_message(error)) return *message;
  if (is_tls_failure(error)) return std::string(kTlsMessage);
  if (is_network_failure(error)) return std::string(kNetworkMessage);
  if (auto message = text_message(trimmed(error.what()))) return *message;
  return GENERIC_FAILURE_MESSAGE;
}

std::string friendly_error(std::exception_ptr error) {
  try {
    // A null pointer skips the rethrow and gets the generic message, as does a thrown value that
    // is not a std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return friendly_error(failure);
  } catch (...) {
  }
  return GENERIC_FAILURE_MESSAGE;
}

}  // namespace tarvix::dashboard
