/*
 * Checks how TelegramError classifies an error from its code and message, and runs TdClient on the
 * fake library. Two clients, one of them opened through a respelled path, share one loaded
 * library. Concurrent calls from several threads must each get back the answer tagged with their
 * own client's id. A missing library raises a typed error.
 */
#include "telegram/td_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "fake_telegram.h"

namespace tarvix::telegram {
namespace {

TEST(TelegramErrorKinds, ClassifiesTheErrorsTheProductNames) {
  struct Case {
    int code;
    const char* message;
    std::optional<int> flood_seconds;
    std::string kind;
  };
  // A wait time is read from "retry after N" or "FLOOD_WAIT_N", and the kind is FLOOD_WAIT only
  // when that number parses: "retry after 27" gives 27, but "retry after soon" gives none and
  // falls back to TDLIB_429. Unnamed or empty messages become TDLIB_ followed by the code.
  const Case cases[] = {
      {400, "PHONE_CODE_INVALID", std::nullopt, "PHONE_CODE_INVALID"},
      {400, "PHONE_CODE_EXPIRED", std::nullopt, "PHONE_CODE_EXPIRED"},
      {400, "PASSWORD_HASH_INVALID", std::nullopt, "PASSWORD_HASH_INVALID"},
      {401, "SESSION_REVOKED", std::nullopt, "SESSION_REVOKED"},
      {429, "Too Many Requests: retry after 27", 27, "FLOOD_WAIT"},
      {420, "FLOOD_WAIT_0", 0, "FLOOD_WAIT"},
      {429, "Too Many Requests: retry after soon", std::nullopt, "TDLIB_429"},
      {500, "Request aborted", std::nullopt, "TDLIB_500"},
      {400, "", std::nullopt, "TDLIB_400"},
  };
  for (const auto& c : cases) {
    TelegramError error(c.code, c.message);
    EXPECT_EQ(error.flood_wait_seconds(), c.flood_seconds) << c.message;
    EXPECT_EQ(error.kind(), c.kind) << c.message;
    EXPECT_STREQ(error.what(), c.message);
  }
  EXPECT_TRUE(TelegramError(400, "PHONE_CODE_INVALID").phone_code_invalid());
  EXPECT_TRUE(TelegramError(400, "PHONE_NUMBER_INVALID").phone_number_invalid());
  EXPECT_TRUE(TelegramError(400, "API_ID_INVALID").api_id_invalid());
  EXPECT_TRUE(TelegramError(401, "AUTH_KEY_UNREGISTERED").login_lost());
  // The 401 code alone is not enough: login_lost depends on the message.
  EXPECT_FALSE(TelegramError(401, "Unauthorized").login_lost());
  EXPECT_TRUE(TelegramError(500, "Request aborted").request_aborted());
  EXPECT_TRUE(TelegramError(400,
                            "Can't lock file \"/x/td.binlog\", because it is already in use; "
                            "check for another program instance running")
                  .session_store_locked());
  // A timeout is built from the method name, not from a code.
  TelegramTimeoutError timeout("getAccountTtl");
  EXPECT_TRUE(timeout.timed_out());
  EXPECT_EQ(timeout.kind(), "TIMEOUT");
}

TEST(TdClientRuntime, AnswersReachTheirOwnRequestsFromManyThreads) {
  test::EnvGuard env;
  // Even without a scenario file, the fake still answers getOption.
  env.unset("TARVIX_FAKE_TD_SCENARIO");
  {
    // The same file under another spelling is the same library with the same single reader.
    auto respelled =
        test_support::kFakeLibrary.parent_path() / "." / test_support::kFakeLibrary.filename();
    TdClient first({}, test_support::kFakeLibrary);
    TdClient second({}, respelled);
    // Both count under the same library, so the respelled path resolves to the one already loaded.
    EXPECT_EQ(td_open_clients(test_support::kFakeLibrary), 2u);
    std::vector<std::future<void>> workers;
    for (int worker = 0; worker < 4; ++worker) {
      // Two workers per client, each making 50 calls, run at the same time.
      workers.push_back(std::async(std::launch::async, [&, worker] {
        TdClient& client = worker % 2 ? first : second;
        for (int i = 0; i < 50; ++i) {
          Json answer = client.call(Json{{"@type", "getOption"}, {"name", "version"}},
                                    std::chrono::seconds(5));
          ASSERT_EQ(answer.value("@type", ""), "optionValueString");
          // The @client_id must be the caller's, so answers are routed back to the client that
          // sent the request, not to whichever client happens to be waiting.
          ASSERT_EQ(answer.value("@client_id", 0), client.id());
        }
      }));
    }
    // get() waits for every worker before the clients go out of scope at the end of the block.
    for (auto& worker : workers) worker.get();
  }
  // Both closed when their owners went; the receive thread has nothing left to serve.
  EXPECT_EQ(td_open_clients(test_support::kFakeLibrary), 0u);
}

TEST(TdClientRuntime, MissingLibraryIsATypedError) {
  // Construction itself throws, so no client object ever exists.
  EXPECT_THROW(TdClient({}, "/nonexistent/libtdjson.so"), TdLibraryError);
}

}  // namespace
}  // namespace tarvix::telegram
