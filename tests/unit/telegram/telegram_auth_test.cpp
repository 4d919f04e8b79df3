/*
 * Exercises the login steps, credential lookup, group listing and connection test against the fake
 * library, checking both each call's return value and what it left in the settings store and the
 * chats table. Every TEST_F runs on a FakeTelegram fixture whose scenario JSON sets the fake's
 * answers and injected faults. requests() and the record file show what was actually sent. The
 * helpers read settings and chat rows straight from the store, so assertions see persisted state.
 * TearDown demands that each operation close its client on success and on error alike.
 */
#include "telegram/telegram_auth.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "fake_telegram.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace tarvix::telegram {
namespace {

using test_support::FakeTelegram;

// Reads the persisted value; the tests compare a key that was never written against "".
std::string setting(const store::keys::Key& key) { return store::get_setting(key); }

// One row of the chats table. The defaulted == lets a whole row, including a NULL username read as
// nullopt, be checked in one EXPECT_EQ.
struct ChatRow {
  std::string name;
  std::string kind;
  std::optional<std::string> username;
  std::int64_t selected;
  bool operator==(const ChatRow&) const = default;
};

// Returns every chat row keyed by chat_id, read inside a read transaction. The map makes
// assertions independent of row order, and size() counts the stored rows.
std::map<std::int64_t, ChatRow> chat_rows() {
  return store::read_transaction([](store::Connection& db) {
    std::map<std::int64_t, ChatRow> rows;
    auto query = db.prepare("SELECT chat_id, name, kind, username, selected FROM chats");
    while (query.step()) {
      rows[query.int64("chat_id")] = {query.text("name"), query.text("kind"),
                                      query.optional_text("username"), query.int64("selected")};
    }
    return rows;
  });
}

// Seeds a row of kind 'canal' with no username. A later refresh that rewrites the row then shows
// as a changed name, kind and username, while `selected` shows whether the user's choice survived.
void insert_chat(std::int64_t id, const std::string& name, std::int64_t selected) {
  store::write_transaction([&](store::Connection& db) {
    db.execute("INSERT INTO chats (chat_id, name, kind, selected) VALUES (?, ?, 'canal', ?)", id,
               name, selected);
  });
}

// Runs the operation and returns the message of the error it raised ("" when none).
template <class Operation>
std::string failure_of(Operation&& operation) {
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  // An operation that throws an exception with an empty message is indistinguishable from success
  // here.
  return "";
}

class TelegramAuth : public FakeTelegram {
 protected:
  void TearDown() override {
    // Every client that was opened was also closed, whatever the operation's outcome.
    EXPECT_EQ(td_open_clients(test_support::kFakeLibrary), 0u);
  }

  // Switches to the standard scenario with the login already completed, so tests skip the code and
  // password steps. A non-null account replaces the one the fake reports.
  void use_signed_in_store(Json account = nullptr) {
    Json scenario = test_support::standard_scenario();
    scenario["login"]["signed_in"] = true;
    if (!account.is_null()) scenario["account"] = account;
    use_scenario(scenario);
  }

  // The state a finished sign-in must leave behind: identity settings, the onboarding flag, and
  // exactly three non-private chats.
  void expect_identity_and_groups() {
    EXPECT_EQ(setting(store::keys::TELEGRAM_USER_ID), "5000001");
    EXPECT_EQ(setting(store::keys::TELEGRAM_USERNAME), "@anasouza");
    EXPECT_EQ(setting(store::keys::ONBOARDING_COMPLETED), "1");
    auto rows = chat_rows();
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows.contains(6000001));  // private chats are not listed
  }
};

// Each of the three calls opens and closes its own client, as the three setTdlibParameters
// requests show, so only stored state links the steps. The phone setting is emptied, so the phone
// comes from the environment and is trimmed before it is stored and sent. The user id stays empty
// until the password step completes the sign-in.
TEST_F(TelegramAuth, FirstLoginInThreeSeparateClients) {
  store::set_setting(store::keys::TELEGRAM_PHONE, "");
  env_.set("TELEGRAM_PHONE", "  +5511987654321 ");

  EXPECT_EQ(request_login_code(context_), "code");
  EXPECT_EQ(setting(store::keys::TELEGRAM_PHONE), "+5511987654321");
  EXPECT_EQ(setting(store::keys::TELEGRAM_PHONE_CODE_HASH),
            "authenticationCodeTypeTelegramMessage");

  // The code is trimmed to "12345", but the password below is sent with its spaces.
  EXPECT_EQ(confirm_login_code("  12345 ", context_), "password");
  EXPECT_EQ(setting(store::keys::TELEGRAM_USER_ID), "");

  confirm_password(" segredo ", context_);
  expect_identity_and_groups();

  EXPECT_EQ(requests("setAuthenticationPhoneNumber").at(0)["phone_number"], "+5511987654321");
  EXPECT_EQ(requests("checkAuthenticationCode").at(0)["code"], "12345");
  EXPECT_EQ(requests("checkAuthenticationPassword").at(0)["password"], " segredo ");
  EXPECT_EQ(requests("setTdlibParameters").size(), 3u);
}

// One step of a login, run by a child process of the test below.
TEST(LoginStepChild, Run) {
  // Does nothing in a normal run; it works only when the parent test launches it with the step
  // variables set.
  auto step = platform::get_env("TARVIX_TEST_LOGIN_STEP");
  if (!step) GTEST_SKIP() << "run by LoginSplitAcrossThreeProcesses";
  AuthContext context;
  // The child uses the parent's data directory, so the session and settings written by earlier
  // steps are what it resumes from.
  context.data_dir = platform::get_env_or("TARVIX_TEST_LOGIN_DATA_DIR", "");
  context.library = test_support::kFakeLibrary;
  context.limits = test_support::test_limits();
  std::string input = platform::get_env_or("TARVIX_TEST_LOGIN_INPUT", "");
  std::string result;
  if (*step == "request") result = request_login_code(context);
  if (*step == "code") result = confirm_login_code(input, context);
  // confirm_password returns nothing, so the comma operator yields "done" as the result of this
  // step.
  if (*step == "password") result = (confirm_password(input, context), "done");
  // The result file is written even when `result` is empty; the parent reads whatever the file
  // holds.
  std::ofstream(platform::get_env_or("TARVIX_TEST_LOGIN_RESULT", "")) << result;
}

// Runs each step in a separate process of this same test binary, proving that only on-disk state
// carries the login forward. The children run in order, each waiting for the previous one.
TEST_F(TelegramAuth, LoginSplitAcrossThreeProcesses) {
  const std::pair<const char*, const char*> steps[] = {
      {"request", ""}, {"code", "12345"}, {"password", " segredo "}};
  std::vector<std::string> results;
  for (const auto& [step, input] : steps) {
    platform::SpawnOptions options;
    auto result_file = data_.path() / (std::string(step) + ".result");
    options.extra_env = {{"TARVIX_TEST_LOGIN_STEP", step},
                         {"TARVIX_TEST_LOGIN_INPUT", input},
                         {"TARVIX_TEST_LOGIN_DATA_DIR", data_.path().string()},
                         {"TARVIX_TEST_LOGIN_RESULT", result_file.string()}};
    auto child = platform::spawn(
        {platform::current_executable().string(), "--gtest_filter=LoginStepChild.Run"}, options);
    // The 60-second limit makes a hung child fail the test instead of blocking it; the step name
    // identifies which one.
    ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << step;
    std::ifstream in(result_file);
    results.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(results, (std::vector<std::string>{"code", "password", "done"}));
  expect_identity_and_groups();

  std::set<std::int64_t> processes;
  std::ifstream record(data_.path() / "record.jsonl");
  for (std::string line; std::getline(record, line);) {
    // Every line in the record carries the pid of the process that made the request. A line
    // without one counts as pid 0 and would show up as an extra process.
    processes.insert(Json::parse(line).value("pid", std::int64_t{0}));
  }
  EXPECT_EQ(processes.size(), 3u);
}

// An existing session short-circuits the request: no phone number is sent, yet identity and groups
// are still written.
TEST_F(TelegramAuth, AlreadySignedInStoreSendsNoCode) {
  use_signed_in_store();
  EXPECT_EQ(request_login_code(context_), "authorized");
  EXPECT_TRUE(requests("setAuthenticationPhoneNumber").empty());
  expect_identity_and_groups();
}

// Two faults are keyed on the code value. "54321" matches neither and is simply wrong for the
// fake. Recognised messages map to the program's constants, while an unrecognised one such as
// PHONE_CODE_EMPTY passes through verbatim. The final correct code still succeeds, so none of the
// failures cleared the pending step.
TEST_F(TelegramAuth, WrongOrExpiredCodeGivesItsMessageAndTheStepStays) {
  Json scenario = test_support::standard_scenario();
  scenario["faults"] = Json::parse(R"([
    {"method": "checkAuthenticationCode", "when": {"code": "99999"},
     "error": {"code": 400, "message": "PHONE_CODE_EXPIRED"}},
    {"method": "checkAuthenticationCode", "when": {"code": "77777"},
     "error": {"code": 400, "message": "PHONE_CODE_EMPTY"}}])");
  use_scenario(scenario);
  ASSERT_EQ(request_login_code(context_), "code");

  EXPECT_EQ(failure_of([&] { confirm_login_code("54321", context_); }), LOGIN_CODE_INVALID);
  EXPECT_EQ(failure_of([&] { confirm_login_code("99999", context_); }), LOGIN_CODE_EXPIRED);
  EXPECT_EQ(failure_of([&] { confirm_login_code("77777", context_); }), "PHONE_CODE_EMPTY");
  EXPECT_EQ(confirm_login_code("12345", context_), "password");
}

// With no pending request, the code counts as expired before anything reaches the server.
TEST_F(TelegramAuth, CodeWithoutPendingRequestHasExpired) {
  EXPECT_EQ(failure_of([&] { confirm_login_code("12345", context_); }), LOGIN_CODE_EXPIRED);
  EXPECT_TRUE(requests("checkAuthenticationCode").empty());
}

// The trimmed "segredo" is not the stored " segredo ", so the fake rejects it. The onboarding flag
// stays unset until the exact password is given.
TEST_F(TelegramAuth, PasswordIsSentAsTypedAndAWrongOnePassesThrough) {
  ASSERT_EQ(request_login_code(context_), "code");
  ASSERT_EQ(confirm_login_code("12345", context_), "password");
  try {
    confirm_password("segredo", context_);
    FAIL() << "a trimmed password was accepted";
  } catch (const TelegramError& error) {
    EXPECT_TRUE(error.password_hash_invalid());
  }
  EXPECT_EQ(setting(store::keys::ONBOARDING_COMPLETED), "");
  confirm_password(" segredo ", context_);
  EXPECT_EQ(setting(store::keys::ONBOARDING_COMPLETED), "1");
}

// Each case installs a scenario whose only fault hits the phone-number step. The message must
// reach the caller unchanged.
TEST_F(TelegramAuth, TelegramErrorsOfTheCodeRequestPassThrough) {
  struct Case {
    const char* fault;
    const char* message;
  };
  const Case cases[] = {
      {R"({"method": "setAuthenticationPhoneNumber",
           "error": {"code": 400, "message": "PHONE_NUMBER_INVALID"}})",
       "PHONE_NUMBER_INVALID"},
      {R"({"method": "setAuthenticationPhoneNumber",
           "error": {"code": 400, "message": "API_ID_INVALID"}})",
       "API_ID_INVALID"},
      {R"({"method": "setAuthenticationPhoneNumber",
           "error": {"code": 429, "message": "Too Many Requests: retry after 7"}})",
       "Too Many Requests: retry after 7"},
  };
  for (const auto& c : cases) {
    Json scenario = test_support::standard_scenario();
    scenario["faults"] = Json::array({Json::parse(c.fault)});
    use_scenario(scenario);
    try {
      request_login_code(context_);
      ADD_FAILURE() << c.message << " was not raised";
    } catch (const TelegramError& error) {
      EXPECT_EQ(error.message(), c.message);
      // Only the 429 case carries a wait, parsed from "retry after 7" as 7 seconds.
      if (error.code() == 429) {
        EXPECT_EQ(error.flood_wait_seconds(), 7);
      }
    }
  }
  // None of the failed requests stored a code hash.
  EXPECT_EQ(setting(store::keys::TELEGRAM_PHONE_CODE_HASH), "");
}

// Each case writes both settings, then asks for client settings and runs a connection test. The id
// must parse as a whole number first, so "" fails as not a number even with an empty hash. An id
// of 0 or a blank hash then counts as missing, and surrounding spaces are trimmed. The accepted
// case still fails the connection test with LOGIN_NEEDED, since no login is stored.
TEST_F(TelegramAuth, CredentialsComeFromSettingsThenEnvironmentAndAreChecked) {
  struct Case {
    const char* api_id;
    const char* api_hash;
    const char* expected_error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"", "", API_ID_NOT_A_NUMBER},  // an empty id is not a number, whatever the hash
      {"12a", "hash", API_ID_NOT_A_NUMBER},   {"1.5", "hash", API_ID_NOT_A_NUMBER},
      {"0", "hash", API_CREDENTIALS_MISSING}, {"123", "   ", API_CREDENTIALS_MISSING},
      {" 123 ", " hash ", nullptr},
  };
  for (const auto& c : cases) {
    store::set_setting(store::keys::TELEGRAM_API_ID, c.api_id);
    store::set_setting(store::keys::TELEGRAM_API_HASH, c.api_hash);
    // The inner expectations run only when client_settings returns, which is only the accepted
    // case.
    std::string error = failure_of([&] {
      ClientSettings settings = telegram::client_settings(context_);
      EXPECT_EQ(settings.api_id, 123);
      EXPECT_EQ(settings.api_hash, "hash");
      EXPECT_EQ(settings.session_dir, data_.path() / "monitor_bug");
    });
    EXPECT_EQ(error, c.expected_error ? c.expected_error : "") << c.api_id << "/" << c.api_hash;
    EXPECT_EQ(failure_of([&] { test_connection(context_); }),
              c.expected_error ? c.expected_error : LOGIN_NEEDED);
  }
}

// With empty settings, the credentials come from the .env file in the data directory, with the
// quotes around the hash stripped. The file has no phone, so the code request fails with
// PHONE_MISSING.
TEST_F(TelegramAuth, EmptySettingsFallBackToTheDotEnvFile) {
  store::set_setting(store::keys::TELEGRAM_API_ID, "");
  store::set_setting(store::keys::TELEGRAM_API_HASH, "");
  store::set_setting(store::keys::TELEGRAM_PHONE, "");
  std::ofstream(data_.path() / ".env") << "TELEGRAM_API_ID=777\nTELEGRAM_API_HASH=\"do arquivo\"\n";
  ClientSettings settings = telegram::client_settings(context_);
  EXPECT_EQ(settings.api_id, 777);
  EXPECT_EQ(settings.api_hash, "do arquivo");
  EXPECT_EQ(failure_of([&] { request_login_code(context_); }), PHONE_MISSING);
}

// The label is "@" plus the username. Without a username it is "Final " plus the last four
// characters of the phone, or the whole phone when it is shorter, down to "Final " for an empty
// one.
TEST(IdentityLabel, UsernameOrTheLastFourCharactersOfThePhone) {
  struct Case {
    std::optional<std::string> username;
    std::string phone;
    std::string label;
  };
  const Case cases[] = {
      {"anasouza", "5511987654321", "@anasouza"},
      {std::nullopt, "5511987654321", "Final 4321"},
      {std::nullopt, "1234", "Final 1234"},
      {std::nullopt, "123", "Final 123"},
      {std::nullopt, "", "Final "},
  };
  for (const auto& c : cases) {
    Account account;
    account.username = c.username;
    account.phone = c.phone;
    EXPECT_EQ(identity_label(account), c.label);
  }
}

TEST_F(TelegramAuth, AccountWithoutUsername) {
  // The replacement account has no username, so the stored username setting holds the phone label
  // instead.
  use_signed_in_store(Json{{"id", 5000002}, {"first_name", "Rui"}, {"phone", "5511912348765"}});
  EXPECT_EQ(request_login_code(context_), "authorized");
  EXPECT_EQ(setting(store::keys::TELEGRAM_USERNAME), "Final 8765");
  // For such an account, test_connection reports "sua conta" rather than the label.
  EXPECT_EQ(test_connection(context_), "sua conta");
}

// One seeded row matches a group the account is in, and the other a chat it no longer lists. The
// refresh returns 3, the number of listed groups, not the 4 rows. The matched row takes the new
// name, kind and username but keeps selected=1. New rows start unselected, and the unlisted row is
// left as it was.
TEST_F(TelegramAuth, GroupListingKeepsSelectionAndCountsExistingRows) {
  use_signed_in_store();
  insert_chat(-1001000000001, "Nome antigo", 1);
  insert_chat(-1009000000009, "Grupo que deixei", 1);

  EXPECT_EQ(refresh_groups(context_), 3);

  auto rows = chat_rows();
  EXPECT_EQ(rows.at(-1001000000001), (ChatRow{"Vagas Dev", "grupo", "vagasdev", 1}));
  EXPECT_EQ(rows.at(-1002000000002), (ChatRow{"Canal Ofertas", "canal", std::nullopt, 0}));
  EXPECT_EQ(rows.at(-4001), (ChatRow{"Família", "grupo", std::nullopt, 0}));
  EXPECT_EQ(rows.at(-1009000000009), (ChatRow{"Grupo que deixei", "canal", std::nullopt, 1}));
  EXPECT_EQ(rows.size(), 4u);
}

// getChats is delayed 1.5 s once, and the listing runs on another thread. The loop polls for up to
// 5 s until the fake has seen getChats, meaning the walk is under way.
TEST_F(TelegramAuth, ListingHoldsNoWriteTransactionWhileItWalksTheDialogs) {
  Json scenario = test_support::standard_scenario();
  scenario["login"]["signed_in"] = true;
  scenario["faults"] = Json::parse(R"([{"method": "getChats", "times": 1, "delay_ms": 1500}])");
  use_scenario(scenario);

  auto listing = std::async(std::launch::async, [&] { return refresh_groups(context_); });
  for (int i = 0; i < 500 && requests("getChats").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(requests("getChats").empty());
  // Another writer (the monitor storing an alert) gets the write lock at once, not after the walk.
  store::Connection writer(store::db_path());
  // With no busy wait, BEGIN IMMEDIATE fails at once if the listing holds a write lock, so success
  // shows that it holds none at this point.
  sqlite3_busy_timeout(writer.handle(), 0);
  EXPECT_NO_THROW(writer.exec("BEGIN IMMEDIATE; INSERT INTO settings VALUES ('x', '1'); COMMIT"));
  EXPECT_EQ(listing.get(), 3);
}

// Only the archive-list walk fails, after the main list has been read, and still no row is stored:
// rows are written only after the whole walk succeeds.
TEST_F(TelegramAuth, AFailureDuringTheWalkWritesNoRow) {
  Json scenario = test_support::standard_scenario();
  scenario["login"]["signed_in"] = true;
  scenario["faults"] = Json::parse(R"([{"method": "getChats",
      "when": {"chat_list": {"@type": "chatListArchive"}},
      "error": {"code": 400, "message": "CHANNEL_PRIVATE"}}])");
  use_scenario(scenario);
  EXPECT_EQ(failure_of([&] { refresh_groups(context_); }), "CHANNEL_PRIVATE");
  EXPECT_TRUE(chat_rows().empty());
}

TEST_F(TelegramAuth, RefreshAndTestNeedAStoredLogin) {
  EXPECT_EQ(failure_of([&] { refresh_groups(context_); }), LOGIN_NEEDED);
  EXPECT_EQ(failure_of([&] { test_connection(context_); }), LOGIN_NEEDED);
  EXPECT_TRUE(chat_rows().empty());
}

// The test sends exactly one getAccountTtl and returns the label, but stores no identity, unlike a
// sign-in.
TEST_F(TelegramAuth, TestConnectionReachesTheServerAndWritesNothing) {
  use_signed_in_store();
  EXPECT_EQ(test_connection(context_), "@anasouza");
  EXPECT_EQ(requests("getAccountTtl").size(), 1u);
  EXPECT_EQ(setting(store::keys::TELEGRAM_USER_ID), "");

  Json scenario = test_support::standard_scenario();
  scenario["login"]["signed_in"] = true;
  // With a revoked session, the failure is classified as a lost login rather than a generic error.
  scenario["liveness"] = "revoked";
  use_scenario(scenario);
  try {
    test_connection(context_);
    FAIL() << "a revoked login passed the test";
  } catch (const TelegramError& error) {
    EXPECT_TRUE(error.login_lost()) << error.what();
  }
  // TDLib wiped the store: the account must sign in again.
  EXPECT_EQ(failure_of([&] { test_connection(context_); }), LOGIN_NEEDED);
}

}  // namespace
}  // namespace tarvix::telegram
