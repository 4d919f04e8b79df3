// The small client of the Telegram Bot API used by the dashboard: one call per method, the
// cleaning and format check of a pasted bot token, and the errors that tell the ways a call fails.
//
// A call fails with:
// - common::HttpError: Telegram was not reached or did not answer in full (its kind says why);
// - common::HttpStatusError: an answer with a status outside 200 to 299;
// - BotJsonError: an answer body that is not JSON;
// - BotAnswerError: JSON that is not an object with a boolean "ok";
// - BotAPIError: "ok" false, Telegram refused the operation.
// None of them carries the address, which holds the token, or the answer's body.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/http_client.h"

namespace tarvix::telegram {

// Telegram answered {"ok": false, ...}. code is the answer's integer "error_code"; absent when
// that member is missing or not an integer (text and booleans count as absent).
class BotAPIError : public std::invalid_argument {
 public:
  explicit BotAPIError(std::optional<std::int64_t> error_code);
  std::optional<std::int64_t> code;
};

// The answer body did not parse as JSON (an HTML error page, a cut answer).
class BotJsonError : public std::runtime_error {
 public:
  BotJsonError();
};

// The answer is JSON but not an object whose "ok" is a boolean.
class BotAnswerError : public std::invalid_argument {
 public:
  BotAnswerError();
};

// TARVIX_TELEGRAM_BOT_API_BASE when set, else the build's Bot API base; trailing "/" removed.
std::string bot_api_base();

// The address of one method: base + "/bot<token>/<method>". It holds the token: never log it.
std::string bot_method_url(const std::string& token, const std::string& method);

// Calls one method and gives the whole answer object. With a non-empty payload the call is a
// form-encoded POST, otherwise a GET without body. Time limits: 15 s to connect and 15 s for
// each wait for data.
nlohmann::json telegram_bot_call(const std::string& token, const std::string& method,
                                 const common::FormFields& payload = {});

// The pasted text without any white space, Unicode space or separator, or the invisible
// characters U+200B, U+200C, U+200D and U+FEFF, wherever they stand. Nothing else changes.
std::string normalize_bot_token(std::string_view value);

// The whole token is ASCII digits, one colon, then ASCII letters, digits, "_" or "-"
// ([0-9]+:[A-Za-z0-9_-]+), checked in one pass with no recursion, whatever its length.
bool matches_bot_token_pattern(std::string_view token);

// Tests only: shortens the connect and wait limits of telegram_bot_call while it lives.
class BotCallTimeLimitForTests {
 public:
  explicit BotCallTimeLimitForTests(std::chrono::milliseconds limit);
  ~BotCallTimeLimitForTests();
  BotCallTimeLimitForTests(const BotCallTimeLimitForTests&) = delete;
  BotCallTimeLimitForTests& operator=(const BotCallTimeLimitForTests&) = delete;
};

}  // namespace tarvix::telegram
