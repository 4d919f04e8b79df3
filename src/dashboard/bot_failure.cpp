/*
 * Turns an exception from a Bot API call into a BotFailure, logs it and builds the notice the user
 * sees. A BotFailure holds a category code, a user sentence, and optional OS error, Winsock error
 * and certificate verification numbers. bot_failure_notice drives the flow: it classifies the
 * exception, draws a random diagnostic id, appends one JSON line to a log file in the data
 * directory, and returns a sentence ending in the id, the category and the method. Support can
 * then match a photo of the notice to the log entry. The log entry holds only the date, version,
 * id, stage, category and numbers.
 */
#include "dashboard/bot_failure.h"


#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "runtime/app_paths.h"
#include "runtime/release_config.h"
#include "common/http_client.h"
#include "common/iso_time.h"
#include "platform/crypto.h"
#include "platform/os.h"
#include "telegram/bot_api.h"

namespace tarvix::dashboard {
namespace {

// Codes without a case of their own share the generic refusal sentence.
const char* http_message(std::int64_t code) {
  switch (code) {
    case 400: return "O Telegram recusou os dados da solicitação ou o destinatário.";
    case 401: return "O Telegram recusou o token atual.";
    case 403:
      return "O bot não tem permissão para enviar. Abra seu bot no Telegram e toque em Iniciar; "
             "confira se ele está bloqueado.";
    case 404:
      return "O endereço do bot não foi encontrado. Confira se colou somente o token completo e "
             "atual do BotFather, sem URL ou prefixo bot. Não é necessário enviar /windows.";
    case 409: return "Há conflito na leitura de mensagens do bot.";
    case 429: return "O Telegram limitou as tentativas. Aguarde antes de tentar novamente.";
    default: return "O Telegram recusou a solicitação.";
  }
}

BotFailure http_status(std::int64_t code) {
  // The category embeds the code, for example "HTTP-401"; the optional numbers stay empty.
  return {"HTTP-" + std::to_string(code), http_message(code), {}, {}, {}};
}

BotFailure invalid_answer() {
  return {"RESPOSTA-INVALIDA",
          "O aplicativo recebeu dados inesperados ou não conseguiu preparar a solicitação.",
          {}, {}, {}};
}

BotFailure json_answer() {
  return {"RESPOSTA-JSON", "A resposta recebida não é um JSON válido da API do Telegram.", {}, {}, {}};
}

BotFailure network() { return {"REDE", "Falha de comunicação com o Telegram.", {}, {}, {}}; }

BotFailure by_kind(common::HttpErrorKind kind) {
  using K = common::HttpErrorKind;
  switch (kind) {
    case K::tls_certificate:
      return {"TLS-CERTIFICADO",
              "O aplicativo não conseguiu validar o certificado HTTPS do Telegram.", {}, {}, {}};
    case K::tls: return {"TLS", "Falha na conexão segura HTTPS com o Telegram.", {}, {}, {}};
    case K::timeout: return {"TIMEOUT", "O Telegram não respondeu dentro do prazo.", {}, {}, {}};
    case K::dns:
      return {"DNS", "O aplicativo não conseguiu localizar o endereço do Telegram.", {}, {}, {}};
    case K::refused:
      return {"CONEXAO-RECUSADA", "A conexão com o Telegram foi recusada.", {}, {}, {}};
    // A request the HTTP layer refused to build counts as an application-side problem, in the same
    // category as unexpected answers.
    case K::invalid_request: return invalid_answer();
    default: return network();
  }
}

BotFailure transport(const common::HttpError& error) {
  BotFailure failure = by_kind(error.kind());
  // Only numbers the error actually carries are copied; the build platform decides which field
  // receives the OS number.
  if (auto number = error.os_errno()) {
    // libcurl reports Winsock codes on Windows and errno values elsewhere.
    if (platform::build_os() == platform::Os::windows) failure.winerror = *number;
    else failure.os_errno = *number;
  }
  if (auto verify = error.verify_result()) failure.verify_code = *verify;
  return failure;
}

void append_log_line(const std::string& line) {
  try {
    const auto path = bot_error_log_path();
    std::error_code ec;
    // Existence is checked before opening, so permissions are narrowed only on a file this call
    // created; ec keeps the check from throwing.
    const bool existed = std::filesystem::exists(path, ec);
    // Binary append keeps each line ending as a single "\n" on every platform.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    if (!out) return;
    const std::string with_newline = line + "\n";
    out.write(with_newline.data(), static_cast<std::streamsize>(with_newline.size()));
    out.close();
    if (!existed) {
      std::filesystem::permissions(path,
                                   std::filesystem::perms::owner_read |
                                       std::filesystem::perms::owner_write,
                                   ec);
    }
  } catch (...) {
    // The notice goes out whether or not the diagnostics could be kept.
  }
}

std::string log_line(std::string_view stage, const std::string& id, const BotFailure& failure) {
  nlohmann::ordered_json entry;
  entry["date"] = common::iso_utc(common::now());
  entry["version"] = runtime::APP_VERSION();
  entry["id"] = id;
  entry["stage"] = std::string(stage);
  entry["category"] = failure.category;
  if (failure.os_errno) entry["errno"] = *failure.os_errno;
  if (failure.winerror) entry["winerror"] = *failure.winerror;
  if (failure.verify_code) entry["verify_code"] = *failure.verify_code;
  // dump(-1) writes one compact line. The replace handler substitutes bytes that are not UTF-8
  // instead of throwing.
  return entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// What failed at each stage, said as the user would; the label itself stays for support.
std::string plain_action(std::string_view stage) {
  if (stage == STAGE_VALIDATE_TOKEN) return "validar o token do bot";
  if (stage == STAGE_FIND_CHAT) return "encontrar a sua conversa com o bot";
  if (stage == STAGE_CONFIRM) return "enviar a mensagem de confirmação pelo bot";
  // A stage without a sentence of its own is shown by its label.
  return "concluir " + std::string(stage);
}

// The Bot API method a stage label names in parentheses, or the label when it names none.
std::string_view stage_method(std::string_view stage) {
  // Example: "x (getMe)" gives open 2 and close 8, so the result is substr(3, 5), which is
  // "getMe". A search from npos also returns npos, so a missing "(" is handled by the check that
  // follows.
  const auto open = stage.find('(');
  const auto close = stage.find(')', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return stage;
  return stage.substr(open + 1, close - open - 1);
}

}  // namespace

BotFailure classify_bot_failure(const std::exception_ptr& error) {
  // Handlers are tried in order, so an exception that several would match takes the first.
  // parse_error is listed before the general json::exception so that it maps to RESPOSTA-JSON.
  try {
    std::rethrow_exception(error);
  } catch (const common::HttpStatusError& e) {
    return http_status(e.status());
  } catch (const telegram::BotAPIError& e) {
    // A Bot API error without an HTTP code is treated as an unexpected answer.
    return e.code ? http_status(*e.code) : invalid_answer();
  } catch (const common::HttpError& e) {
    return transport(e);
  } catch (const telegram::BotJsonError&) {
    return json_answer();
  } catch (const nlohmann::json::parse_error&) {
    return json_answer();
  } catch (const nlohmann::json::exception&) {
    return invalid_answer();  // a missing member or a value of the wrong type
  } catch (const std::invalid_argument&) {
    return invalid_answer();
  } catch (...) {
    // Anything else, including non-standard exceptions, is reported as a network failure.
    return network();
  }
}

std::string new_diagnostic_id() {
  // Four random bytes give eight hex digits. For example, the bytes 0a ff 10 3c give
  // "BOT-0aff103c".
  unsigned char bytes[4];
  platform::random_bytes(bytes, sizeof bytes);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id = "BOT-";
  for (unsigned char b : bytes) {
    id += HEX[b >> 4];
    id += HEX[b & 0x0F];
  }
  return id;
}

std::filesystem::path bot_error_log_path() { return runtime::data_dir() / "tarvix_bot_error.log"; }

std::string bot_failure_notice(std::string_view stage, const std::exception_ptr& error) {
  const BotFailure failure = classify_bot_failure(error);
  const std::string id = new_diagnostic_id();
  // The log line is written before the notice is built; a failed write changes nothing in the
  // notice.
  append_log_line(log_line(stage, id, failure));
  return "Não foi possível " + plain_action(stage) + ". " + failure.message +
         " Envie uma foto desta mensagem ao suporte, sem o token. (Diagnóstico: " + id + " / " +
         failure.category + " / " + std::string(stage_method(stage)) + ")";
}

}  // namespace tarvix::dashboard
