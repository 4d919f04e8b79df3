/*
 * Exercises the Bot API helpers: telegram_bot_call against a FakeBotApi that is scripted per
 * method with answer() and read back with calls(), the base URL taken from the environment, the
 * exception type raised for each unusable answer, the time limit on a server that never answers,
 * and cleaning and pattern-checking a pasted token. The tests read calls() by position, so they
 * rely on calls being recorded in the order telegram_bot_call was invoked.
 */
#include "telegram/bot_api.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "support/fake_bot_api.h"

namespace tarvix::telegram {
namespace {

using test::FakeBotApi;

// The token holds a colon, a dash and an underscore, so comparing it with what the fake recorded
// shows it is passed on unchanged.
const std::string TOKEN = "123456:ABC-def_ghi";

TEST(BotApiCall, GetWithoutPayloadAndFormPostWithIt) {
  FakeBotApi api;
  // The fake answers from what it was told before the call, as a status and a body.
  api.answer("getMe", {200, R"({"ok":true,"result":{"username":"alerta_bot"}})"});

  nlohmann::json me = telegram_bot_call(TOKEN, "getMe");
  EXPECT_EQ(me["result"]["username"], "alerta_bot");

  // The text holds a space, an ampersand and non-ASCII letters; the fake's decoded params must
  // give them back exactly, so the form encoding has to round-trip.
  telegram_bot_call(TOKEN, "sendMessage", {{"chat_id", "42"}, {"text", "olá & até"}});

  auto calls = api.calls();
  // The getMe call comes first and the sendMessage call second.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].token, TOKEN) << "the trailing / of the base is dropped";
  EXPECT_EQ(calls[0].http_method, "GET");
  // A call without a payload sends neither a content type nor a body.
  EXPECT_EQ(calls[0].content_type, "");
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(calls[1].http_method, "POST");
  EXPECT_EQ(calls[1].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(calls[1].params.find("text")->second, "olá & até");
  EXPECT_EQ(calls[1].params.find("chat_id")->second, "42");
}

TEST(BotApiCall, BaseComesFromTheEnvironmentWithoutTrailingSlashes) {
  test::EnvGuard env;
  // All three trailing slashes are stripped, leaving one slash before "bot", and the token follows
  // "bot" with no separator.
  env.set("TARVIX_TELEGRAM_BOT_API_BASE", "http://127.0.0.1:9///");
  EXPECT_EQ(bot_method_url("1:a", "getMe"), "http://127.0.0.1:9/bot1:a/getMe");
  // With the variable unset, the base falls back to the public Bot API host.
  env.unset("TARVIX_TELEGRAM_BOT_API_BASE");
  EXPECT_EQ(bot_api_base(), "https://api.telegram.org");
}

// Which error each kind of answer raises; the dashboard's failure categories build on these.
TEST(BotApiCall, EveryUnusableAnswerRaisesItsOwnError) {
  // One fake serves every case, and each answer() replaces the getMe script before the next call.
  FakeBotApi api;
  enum class Raised { status, json, answer, refusal };
  struct Case {
    const char* name;
    int status;
    const char* body;
    Raised raised;
    std::optional<std::int64_t> detail;  // the status or the refusal's code
  };
  // The cases imply this order of checks: a non-2xx status raises first, even when the body is a
  // valid refusal; then a body that doesn't parse; then a shape that isn't an object with a
  // boolean "ok"; and last "ok" false, whose code is kept only when error_code is an integer.
  const Case cases[] = {
      {"unauthorized", 401, R"({"ok":false,"error_code":401})", Raised::status, 401},
      {"html page", 200, "<html><body>oi</body></html>", Raised::json, {}},
      {"empty body", 200, "", Raised::json, {}},
      {"array", 200, "[1,2]", Raised::answer, {}},
      {"ok as text", 200, R"({"ok":"true","result":{}})", Raised::answer, {}},
      {"ok missing", 200, R"({"result":{}})", Raised::answer, {}},
      {"refused with code", 200, R"({"ok":false,"error_code":409})", Raised::refusal, 409},
      {"refused without code", 200, R"({"ok":false})", Raised::refusal, {}},
      {"code as text", 200, R"({"ok":false,"error_code":"409"})", Raised::refusal, {}},
      {"code as boolean", 200, R"({"ok":false,"error_code":true})", Raised::refusal, {}},
      {"code as fraction", 200, R"({"ok":false,"error_code":409.5})", Raised::refusal, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.answer("getMe", {c.status, c.body});
    try {
      telegram_bot_call(TOKEN, "getMe");
      // Returning normally counts as a failure in every case.
      ADD_FAILURE() << "no error";
    } catch (const common::HttpStatusError& e) {
      EXPECT_EQ(c.raised, Raised::status);
      EXPECT_EQ(e.status(), c.detail);
    } catch (const BotAPIError& e) {
      EXPECT_EQ(c.raised, Raised::refusal);
      EXPECT_EQ(e.code, c.detail);
      // The refusal's message is the same fixed text whatever its code.
      EXPECT_STREQ(e.what(), "Telegram recusou a operação");
    } catch (const BotJsonError&) {
      EXPECT_EQ(c.raised, Raised::json);
    } catch (const BotAnswerError& e) {
      EXPECT_EQ(c.raised, Raised::answer);
      EXPECT_STREQ(e.what(), "Resposta inválida");
    }
  }
}

TEST(BotApiCall, AServerThatStopsAnsweringTimesOut) {
  FakeBotApi api;
  // hold makes the fake keep the request open without ever answering.
  api.answer("getMe", {.hold = true});
  // While this object lives, the call's time limit is 500 ms.
  BotCallTimeLimitForTests limit(std::chrono::milliseconds(500));
  try {
    telegram_bot_call(TOKEN, "getMe");
    ADD_FAILURE() << "no error";
  } catch (const common::HttpError& e) {
    EXPECT_EQ(e.kind(), common::HttpErrorKind::timeout);
    // The request URL contains the token, yet the error text must not.
    EXPECT_EQ(std::string(e.what()).find(TOKEN), std::string::npos);
  }
}

TEST(BotToken, NormalizeRemovesEveryWhiteSpaceAndInvisibleCharacter) {
  struct Case {
    const char* pasted;
    const char* cleaned;
  };
  // Spaces, tabs, line breaks, zero-width characters, the byte order mark and Unicode spaces are
  // removed anywhere in the token, while quotes, a "bot" prefix and non-ASCII letters are kept and
  // left for the pattern check to reject.
  const Case cases[] = {
      {"  123:abc  ", "123:abc"},
      {"123:\tab\r\nc\n", "123:abc"},
      {"\u200B123:abc\u200C\u200D\uFEFF", "123:abc"},
      {"123\u00A0:abc\u2003\u3000\u2028\u2029\u202F", "123:abc"},
      {"\"bot123:abc\"", "\"bot123:abc\""},
      {"123:ação", "123:ação"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_bot_token(c.pasted), c.cleaned) << c.pasted;
}

TEST(BotToken, PatternAcceptsOnlyDigitsColonAndKey) {
  for (const char* good : {"1:a", "123456789:AAH-x_9Zz"}) {
    EXPECT_TRUE(matches_bot_token_pattern(good)) << good;
  }
  // These are rejected: an empty side, a "bot" prefix, quotes, a second colon, a full URL, an
  // inner space, and digits that are not ASCII.
  for (const char* bad : {"", "123:", ":abc", "bot123:abc", "\"123:abc\"", "123:abc:def",
                          "https://api.telegram.org/bot123:abc", "123:ab c", "١٢٣:abc"}) {
    EXPECT_FALSE(matches_bot_token_pattern(bad)) << bad;
  }
}

// Runs the check on a thread with a 512 KB stack (the default for threads on macOS), where a
// check whose depth grows with the token's length overflows long before a main thread would.
bool matches_on_small_stack(const std::string& token) {
  struct Job {
    const std::string* token;
    bool matched;
  } job{&token, false};
  // The stack size goes on the attributes before the thread is created, and the attributes can be
  // destroyed as soon as pthread_create returns.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  // A lambda with no captures converts to the plain function pointer that pthread_create needs.
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        job->matched = matches_bot_token_pattern(*job->token);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // If creation failed there is no thread to join.
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  // job lives on this frame, so the thread must finish before matched is read or the function
  // returns.
  pthread_join(thread, nullptr);
  return job.matched;
}

TEST(BotToken, PatternHoldsForAnyLengthOnASmallStack) {
  // Each side of the colon grows to a million characters.
  for (std::size_t length : {1u, 100u, 1'600u, 26'000u, 1'000'000u}) {
    const std::string digits(length, '7');
    const std::string key(length, 'a');
    EXPECT_TRUE(matches_on_small_stack(digits + ":" + key)) << length;
    EXPECT_TRUE(matches_on_small_stack("1:" + key)) << length;
    // A trailing space, a trailing colon or a missing colon must fail at every length.
    EXPECT_FALSE(matches_on_small_stack(digits + ":" + key + " ")) << length;
    EXPECT_FALSE(matches_on_small_stack(digits + ":" + key + ":")) << length;
    EXPECT_FALSE(matches_on_small_stack(digits)) << length;
  }
}

}  // namespace
}  // namespace tarvix::telegram
