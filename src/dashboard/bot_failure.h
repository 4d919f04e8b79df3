// Turns a failed Bot API call of the bot form into what the user and support see: a category with
// a fixed Portuguese explanation, a diagnostic id, and one line of the JSON-lines diagnostics log
// "tarvix_bot_error.log" in the data folder. Neither the notice nor the log ever holds the error's
// own text, the request address (it holds the token) or an answer body.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvix::dashboard {

// Stage labels of saving a bot, as the notice and the log name them.
inline constexpr const char* STAGE_VALIDATE_TOKEN = "validar token (getMe)";
inline constexpr const char* STAGE_FIND_CHAT = "identificar conversa (getUpdates)";
inline constexpr const char* STAGE_CONFIRM = "enviar confirmação (sendMessage)";

struct BotFailure {
  std::string category;  // "HTTP-401", "TLS-CERTIFICADO", "TIMEOUT", ...
  std::string message;   // the explanation for the user
  std::optional<std::int64_t> os_errno;     // the failed connection's system error number
  std::optional<std::int64_t> winerror;     // the same on Windows, where it is a Winsock code
  std::optional<std::int64_t> verify_code;  // the certificate verification result
};

// The first category that fits, in this order: an HTTP status (an error status, or a refusal
// with an integer code), TLS certificate, other TLS, time-out, DNS, refused connection, an answer
// that is not JSON, an invalid or unexpected answer, and any other network failure.
BotFailure classify_bot_failure(const std::exception_ptr& error);

// "BOT-" and 8 lowercase hexadecimal digits, random for each failure.
std::string new_diagnostic_id();

std::filesystem::path bot_error_log_path();

// Classifies the failure, appends its log line (a log that cannot be written is skipped) and
// gives the notice: what failed in plain words, the explanation, the request for a photo, and
// last the diagnostic id, the category and the stage's Bot API method for support.
std::string bot_failure_notice(std::string_view stage, const std::exception_ptr& error);

}  // namespace tarvix::dashboard
