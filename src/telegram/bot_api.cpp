/*
 * Each Bot API call builds its address from the base, sends one HTTP request with the Telegram TLS
 * context and the shared time limit, and then checks the answer in layers: HTTP status, JSON
 * parse, an object with a boolean "ok", and "ok" true. The first layer that fails throws its own
 * error. Token handling is separate: normalize_bot_token strips space and invisible characters by
 * decoding UTF-8 with ICU, and matches_bot_token_pattern checks the cleaned text. An atomic lets a
 * scoped test object shorten the limit for every thread.
 */
#include "telegram/bot_api.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>

#include "platform/environment.h"
#include "tarvix/build_settings.h"
#include "telegram/tls.h"

namespace tarvix::telegram {
namespace {

constexpr std::chrono::milliseconds BOT_CALL_LIMIT{15000};
std::atomic<std::int64_t> limit_for_tests{0};  // milliseconds; 0: the real limit

std::chrono::milliseconds call_limit() {
  const auto limit = limit_for_tests.load();
  return limit > 0 ? std::chrono::milliseconds(limit) : BOT_CALL_LIMIT;
}

// Besides the four invisible characters, removes the controls U+001C to U+001F, anything ICU
// counts as white space, and the Zs, Zl and Zp categories.
bool removed_from_token(UChar32 c) {
  switch (c) {
    case 0x200B:  // zero-width space
    case 0x200C:  // zero-width non-joiner
    case 0x200D:  // zero-width joiner
    case 0xFEFF:  // zero-width no-break space
      return true;
    default:
      break;
  }
  if (c >= 0x1C && c <= 0x1F) return true;  // the ASCII information separators
  if (u_isUWhiteSpace(c)) return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_key_character(char c) {
  return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}

// The code is read as unsigned when the parser stored it that way. A value above INT64_MAX counts
// as absent rather than wrapping to a negative code.
std::optional<std::int64_t> error_code_of(const nlohmann::json& answer) {
  auto found = answer.find("error_code");
  if (found == answer.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return found->get<std::int64_t>();
}

}  // namespace

BotAPIError::BotAPIError(std::optional<std::int64_t> error_code)
    : std::invalid_argument("Telegram recusou a operação"), code(error_code) {}

BotJsonError::BotJsonError() : std::runtime_error("Resposta do Telegram não é JSON") {}

BotAnswerError::BotAnswerError() : std::invalid_argument("Resposta inválida") {}

// Every trailing slash is stripped, so a base ending in "//" still joins "/bot" with a single
// slash.
std::string bot_api_base() {
  std::string base =
      platform::get_env("TARVIX_TELEGRAM_BOT_API_BASE").value_or(build::BOT_API_BASE);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string bot_method_url(const std::string& token, const std::string& method) {
  return bot_api_base() + "/bot" + token + "/" + method;
}

nlohmann::json telegram_bot_call(const std::string& token, const std::string& method,
                                 const common::FormFields& payload) {
  common::HttpRequest request;
  request.url = bot_method_url(token, method);
  if (!payload.empty()) {
    request.method = "POST";
    request.set_form_body(payload);
  }
  request.trust = telegram_ssl_context();
  request.connect_timeout = call_limit();
  request.idle_timeout = call_limit();

  const common::HttpResponse response = common::perform(request);
  common::require_success(response);

  // Parsing with exceptions off gives a discarded value instead of throwing, and that value
  // becomes BotJsonError instead of the library's parse exception.
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  if (answer.is_discarded()) throw BotJsonError();
  if (!answer.is_object()) throw BotAnswerError();
  auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean()) throw BotAnswerError();
  // A refusal carries only the integer error code. Telegram's description text is dropped.
  if (!ok->get<bool>()) throw BotAPIError(error_code_of(answer));
  return answer;
}

// U8_NEXT advances i past one code point, or past the invalid bytes with a negative c. Kept
// characters are copied from the original bytes, never re-encoded. Example: "123:AB" followed by
// U+200B gives "123:AB".
std::string normalize_bot_token(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
  const auto length = static_cast<int32_t>(value.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // A byte that is not valid UTF-8 stays as it is (the format check refuses it later).
    if (c >= 0 && removed_from_token(c)) continue;
    out.append(value.substr(start, i - start));
  }
  return out;
}

// A loop over the bytes, not a regular expression: the standard library's matcher recurses per
// character and overflows a thread's stack on a long paste.
bool matches_bot_token_pattern(std::string_view token) {
  // The first colon splits the token, and any second colon falls into the key and fails
  // is_key_character. "12:ab" passes, while ":ab", "12:" and "12ab" fail at the position check.
  const auto colon = token.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == token.size()) return false;
  const auto digits = token.substr(0, colon);
  const auto key = token.substr(colon + 1);
  return std::all_of(digits.begin(), digits.end(), is_ascii_digit) &&
         std::all_of(key.begin(), key.end(), is_key_character);
}

// Sets the shared atomic, so the shorter limit applies to calls on every thread.
BotCallTimeLimitForTests::BotCallTimeLimitForTests(std::chrono::milliseconds limit) {
  limit_for_tests = limit.count();
}

// Resets to 0, meaning the 15 s limit. An outer object's value is not restored when an inner one
// ends.
BotCallTimeLimitForTests::~BotCallTimeLimitForTests() { limit_for_tests = 0; }

}  // namespace tarvix::telegram
