/*
 * Tests the dashboard's Telegram notification bot: saving a pasted token, reporting failures,
 * sending test messages, deleting the bot, building page values and the tutorial embed, and
 * handling the form routes. Saving checks the token with getMe. If no account id is stored, it
 * then picks a private chat from getUpdates. It finishes with a confirming sendMessage. In most
 * tests a FakeBotApi in scope answers and records the Bot API calls, so tests can compare the
 * methods called and their parameters. Failure notices are split by regex into action, message,
 * diagnostic id, category and method, and the error log is read back one JSON object per line.
 */
#include "dashboard/bot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "runtime/app_paths.h"
#include "dashboard/bot_failure.h"
#include "dashboard/routes.h"
#include "store/settings.h"
#include "support/env_guard.h"
#include "support/fake_bot_api.h"
#include "support/loopback_server.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "support/test_database.h"
#include "support/wine.h"
#include "telegram/bot_api.h"

namespace tarvix::dashboard {
namespace {

using test::FakeBotApi;
namespace keys = store::keys;

// Digits, a colon and a key, so the log check below can search for both the whole token and its
// key part alone.
const std::string TOKEN = "123456:AAH-secret_key";

// Parses each line as its own JSON object. ordered_json keeps members in file order, which lets a
// test check the order the log writes them in. If the file does not exist, the result is empty.
std::vector<nlohmann::ordered_json> log_lines() {
  std::vector<nlohmann::ordered_json> lines;
  std::ifstream in(bot_error_log_path());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::ordered_json::parse(line));
  }
  return lines;
}

// Reads the raw file so a secret can be found even where the JSON members would hide it.
std::string log_text() {
  std::ifstream in(bot_error_log_path());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fields in the order of the regex's capture groups.
struct ParsedNotice {
  std::string action, message, id, category, method;
};

// "Não foi possível <action>. <message> Envie uma foto ... (Diagnóstico: <id> / <category> /
// <method>)": what failed in plain words first, the support details last.
std::optional<ParsedNotice> parse_failure_notice(const std::string& notice) {
  // The lazy action group ends at the first period-space that still lets the rest match. The
  // greedy message runs up to the fixed support sentence. The id must be BOT- followed by eight
  // lowercase hex digits.
  static const std::regex form(
      R"(Não foi possível (.+?)\. (.+) Envie uma foto desta mensagem ao suporte, sem o token\. \(Diagnóstico: (BOT-[0-9a-f]{8}) / ([A-Z0-9-]+) / (\w+)\))");
  std::smatch m;
  // regex_match needs the whole string to fit, so any success text gives nullopt and a test's
  // ASSERT_TRUE catches the wrong outcome.
  if (!std::regex_match(notice, m, form)) return std::nullopt;
  return ParsedNotice{m[1], m[2], m[3], m[4], m[5]};
}

// The Bot API method a stage label names in parentheses, as the notice's diagnostic ends.
std::string method_of(std::string_view stage) {
  // For "validar token (getMe)" this gives "getMe", the text between the first parentheses.
  const auto open = stage.find('(');
  return std::string(stage.substr(open + 1, stage.find(')') - open - 1));
}

// What each stage's notice says failed, in the user's words.
std::string plain_action(std::string_view stage) {
  if (stage == STAGE_VALIDATE_TOKEN) return "validar o token do bot";
  if (stage == STAGE_FIND_CHAT) return "encontrar a sua conversa com o bot";
  if (stage == STAGE_CONFIRM) return "enviar a mensagem de confirmação pelo bot";
  // An unknown stage gets a text that no notice has, so the comparison fails instead of matching
  // by chance.
  return "?";
}

class BotTest : public ::testing::Test {
 protected:
  // Removing the log first means log_lines sees only this test's writes, so a test can expect
  // exactly two lines. Unsetting the variables keeps the runner's environment from changing
  // connection or tutorial results.
  void SetUp() override {
    std::filesystem::remove(bot_error_log_path());
    env_.unset("TARVIX_BOT_TOKEN");
    env_.unset("TARVIX_BOT_TUTORIAL_VIDEO");
  }

  static std::string setting(const keys::Key& key) { return store::get_setting(key); }

  test::TestDatabase db_;
  test::EnvGuard env_;
};

// --- saving -------------------------------------------------------------------------------

TEST_F(BotTest, ConfirmedAccountGetsTheConfirmationWithoutLookingForChats) {
  FakeBotApi api;
  api.answer("getMe", {200, R"({"ok":true,"result":{"id":1,"username":"meu_alerta_bot"}})"});
  // A stored account id is what makes saving skip the search for a chat and send straight to that
  // id.
  store::set_setting(keys::TELEGRAM_USER_ID, "777000111");

  // The token is padded with a space, a zero-width space and a newline. The sent token below is
  // the bare TOKEN, so all three are stripped before use.
  EXPECT_EQ(save_notification_bot(" \u200B" + TOKEN + "\n"),
            "Bot salvo e confirmado. Enviamos uma mensagem de teste ao seu celular.");

  EXPECT_EQ(api.methods(), (std::vector<std::string>{"getMe", "sendMessage"}));
  const auto send = api.calls().back();
  EXPECT_EQ(send.token, TOKEN);
  EXPECT_EQ(send.params.find("chat_id")->second, "777000111");
  EXPECT_EQ(send.params.find("text")->second,
            "Tarvix conectado com sucesso. Seus próximos alertas chegarão aqui.");
  // "false" here means the confirmation arrives with sound.
  EXPECT_EQ(send.params.find("disable_notification")->second, "false");
  EXPECT_EQ(setting(keys::BOT_TOKEN), TOKEN);
  EXPECT_EQ(setting(keys::BOT_CHAT_ID), "777000111");
  EXPECT_EQ(setting(keys::BOT_USERNAME), "meu_alerta_bot");
}

TEST_F(BotTest, WithoutAccountTheLastPrivateChatOfTheUpdatesIsUsed) {
  FakeBotApi api;
  // Only updates 1 and 4 are private "message" chats. Update 3 is private but comes as
  // my_chat_member and is passed over, as are the groups. The last eligible one, 222, wins even
  // though update 5 follows it.
  api.answer("getUpdates", {200, R"({"ok":true,"result":[
      {"update_id":1,"message":{"chat":{"id":111,"type":"private"}}},
      {"update_id":2,"message":{"chat":{"id":-100555,"type":"supergroup"}}},
      {"update_id":3,"my_chat_member":{"chat":{"id":999,"type":"private"}}},
      {"update_id":4,"message":{"chat":{"id":222,"type":"private"}}},
      {"update_id":5,"message":{"chat":{"id":-42,"type":"group"}}}]})"});

  save_notification_bot(TOKEN);

  EXPECT_EQ(api.methods(), (std::vector<std::string>{"getMe", "getUpdates", "sendMessage"}));
  EXPECT_EQ(api.calls().back().params.find("chat_id")->second, "222");
  EXPECT_EQ(setting(keys::BOT_CHAT_ID), "222");
  EXPECT_EQ(setting(keys::BOT_USERNAME), "") << "getMe gave no username";
}

TEST_F(BotTest, WithoutAPrivateChatNothingIsSentOrSaved) {
  FakeBotApi api;
  // The only chat is a group, so there is no private chat to send to.
  api.answer("getUpdates",
             {200, R"({"ok":true,"result":[{"message":{"chat":{"id":-7,"type":"group"}}}]})"});
  store::set_setting(keys::BOT_TOKEN, "1:old");

  EXPECT_EQ(save_notification_bot(TOKEN),
            "Abra o seu bot no Telegram, toque em Iniciar e depois clique novamente em Salvar bot.");
  EXPECT_EQ(api.methods(), (std::vector<std::string>{"getMe", "getUpdates"}));
  // The earlier token survives, so a failed search saves nothing.
  EXPECT_EQ(setting(keys::BOT_TOKEN), "1:old");
}

TEST_F(BotTest, TokensThatAreEmptyOrMisshapenReachNoServer) {
  FakeBotApi api;
  const std::string format =
      "Formato do token inválido. Cole somente o código completo do BotFather: números, "
      "dois-pontos e a chave. Não cole URL, aspas ou o nome do bot.";
  // Spaces, a tab and a zero-width space count as empty input and get their own message, separate
  // from the format error.
  EXPECT_EQ(save_notification_bot(" \t\u200B "), "Cole o token fornecido pelo BotFather.");
  // A "bot" prefix, surrounding quotes and a full API URL each hold a valid token inside, yet all
  // are rejected before any call.
  for (const std::string& pasted : {"bot" + TOKEN, "\"" + TOKEN + "\"",
                                   "https://api.telegram.org/bot" + TOKEN + "/getMe"}) {
    EXPECT_EQ(save_notification_bot(pasted), format) << pasted;
  }
  EXPECT_TRUE(api.calls().empty());
}

// --- failures: category, notice and log ----------------------------------------------------

struct AnswerCase {
  // Each case overrides only the listed methods' answers. Its stage is where saving must stop, and
  // confirmed_account decides whether getUpdates is part of the path at all.
  const char* name;
  bool confirmed_account;
  std::map<std::string, FakeBotApi::Answer> answers;
  const char* stage;
  const char* category;
  const char* message;
};

TEST_F(BotTest, EveryKindOfAnswerGivesItsCategoryAtItsStage) {
  const char* invalid =
      "O aplicativo recebeu dados inesperados ou não conseguiu preparar a solicitação.";
  const AnswerCase cases[] = {
      {"token refused", false, {{"getMe", {401, R"({"ok":false,"error_code":401})"}}},
       STAGE_VALIDATE_TOKEN, "HTTP-401", "O Telegram recusou o token atual."},
      {"bot blocked at confirmation", true,
       {{"sendMessage", {403, R"({"ok":false,"error_code":403})"}}}, STAGE_CONFIRM, "HTTP-403",
       "O bot não tem permissão para enviar. Abra seu bot no Telegram e toque em Iniciar; confira "
       "se ele está bloqueado."},
      {"conflict as a refusal", false,
       {{"getUpdates", {200, R"({"ok":false,"error_code":409,"description":"Conflict"})"}}},
       STAGE_FIND_CHAT, "HTTP-409", "Há conflito na leitura de mensagens do bot."},
      {"other status", false, {{"getMe", {502, "Bad gateway", "text/plain"}}},
       STAGE_VALIDATE_TOKEN, "HTTP-502", "O Telegram recusou a solicitação."},
      {"refusal without code", false, {{"getMe", {200, R"({"ok":false})"}}},
       STAGE_VALIDATE_TOKEN, "RESPOSTA-INVALIDA", invalid},
      {"ok as text", false, {{"getMe", {200, R"({"ok":"true","result":{}})"}}},
       STAGE_VALIDATE_TOKEN, "RESPOSTA-INVALIDA", invalid},
      {"updates not a list", false, {{"getUpdates", {200, R"({"ok":true,"result":{}})"}}},
       STAGE_FIND_CHAT, "RESPOSTA-INVALIDA", invalid},
      {"html page", false, {{"getMe", {200, "<!doctype html><p>Oi</p>", "text/html"}}},
       STAGE_VALIDATE_TOKEN, "RESPOSTA-JSON",
       "A resposta recebida não é um JSON válido da API do Telegram."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBotApi api;
    for (const auto& [method, answer] : c.answers) api.answer(method, answer);
    // An empty id is written, not unset, and the unconfirmed cases expect the getUpdates path, so
    // empty counts as no account.
    store::set_setting(keys::TELEGRAM_USER_ID, c.confirmed_account ? "5150" : "");
    store::set_setting(keys::BOT_TOKEN, "1:previous");

    auto notice = parse_failure_notice(save_notification_bot(TOKEN));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->method, method_of(c.stage));
    EXPECT_EQ(notice->action, plain_action(c.stage));
    EXPECT_EQ(notice->category, c.category);
    EXPECT_EQ(notice->message, c.message);
    EXPECT_EQ(setting(keys::BOT_TOKEN), "1:previous") << "nothing saved after a failure";
    // Only the one confirmed case reaches this check: getUpdates is skipped even when the later
    // sendMessage fails.
    if (c.confirmed_account) {
      EXPECT_EQ(api.methods(), (std::vector<std::string>{"getMe", "sendMessage"}));
    }
  }
}

// Saving through a Bot API at `base` fails at getMe: the notice and the log line name the
// category, and the log carries the number `logged` names, when given.
void expect_transport_failure(test::EnvGuard& env, const std::string& base, const char* category,
                              const char* logged) {
  // Sends the Bot API calls to `base`, so the failure comes from real network behavior and not
  // from a scripted answer.
  env.set("TARVIX_TELEGRAM_BOT_API_BASE", base);
  auto notice = parse_failure_notice(save_notification_bot(TOKEN));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->category, category);
  EXPECT_EQ(notice->method, "getMe");
  // Cases in one test share a log, since SetUp runs once per test. The last line is the one this
  // save wrote.
  const auto line = log_lines().back();
  EXPECT_EQ(line["category"], category);
  if (logged) {
    EXPECT_TRUE(line.contains(logged) && line[logged].is_number_integer()) << line;
  }
}

// Where the log keeps the system's error number: Windows sockets give theirs as "winerror".
#ifdef _WIN32
constexpr const char* SYSTEM_ERROR_MEMBER = "winerror";
#else
constexpr const char* SYSTEM_ERROR_MEMBER = "errno";
#endif

struct TransportCase {
  const char* name;
  // Calling it when the case runs picks the port or URL at that moment.
  std::function<std::string()> base;  // makes the unreachable or failing Bot API
  const char* category;
  const char* logged;  // the optional member the failure must log
};

TEST_F(BotTest, NetworkFailuresGiveTheirCategoryAndLogTheirNumbers) {
  FakeBotApi silent;
  // A held answer never replies, so with the 500 ms limit below the getMe call ends as TIMEOUT and
  // not as a refusal.
  silent.answer("getMe", {.hold = true});
  telegram::BotCallTimeLimitForTests limit(std::chrono::milliseconds(500));

  const TransportCase cases[] = {
      {"refused", [] { return "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()); },
       "CONEXAO-RECUSADA", SYSTEM_ERROR_MEMBER},
      {"no answer in time", [&] { return silent.base_url(); }, "TIMEOUT", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_transport_failure(env_, c.base(), c.category, c.logged);
  }
}

TEST_F(BotTest, AServerOfAnUnknownAuthorityIsACertificateFailure) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine's Schannel accepts a server whose authority the system does not know";
  }
  test::TempDir certs;
  test::LoopbackServer https(test::make_self_signed_certificate(certs.path()));
  // The handler would answer success, so a failure can only come from the certificate check on a
  // self-signed authority.
  https.server().Get(R"(/bot.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true,"result":{}})", "application/json");
  });
  https.start();
  telegram::BotCallTimeLimitForTests limit(std::chrono::milliseconds(500));
#ifdef _WIN32
  const char* logged = nullptr;  // Schannel gives no verification number
#else
  const char* logged = "verify_code";  // OpenSSL's verification result
#endif
  expect_transport_failure(env_, https.base_url(), "TLS-CERTIFICADO", logged);
}

TEST_F(BotTest, NoticeAndLogShareAFreshIdAndTheLogHoldsNoSecret) {
  FakeBotApi api;
  api.answer("getMe", {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"});

  // The same 401 answer twice must still give two different diagnostic ids, each matching its own
  // log line in order.
  const auto first = parse_failure_notice(save_notification_bot(TOKEN));
  const auto second = parse_failure_notice(save_notification_bot(TOKEN));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"], first->id);
  EXPECT_EQ(lines[1]["id"], second->id);
  std::vector<std::string> members;
  for (const auto& [key, value] : lines[0].items()) members.push_back(key);
  // Exactly these five members, in this order. Neither the description, the token nor the URL is
  // among them.
  EXPECT_EQ(members, (std::vector<std::string>{"date", "version", "id", "stage", "category"}));
  EXPECT_EQ(lines[0]["stage"], "validar token (getMe)");
  // The date is UTC with an explicit +00:00 offset and optional microseconds.
  EXPECT_TRUE(std::regex_match(lines[0]["date"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));

  const std::string text = log_text();
  EXPECT_NE(text.find("validar token (getMe)"), std::string::npos) << "non-ASCII kept as is";
  // The full token, its key part, the fake server's URL and the API's description text must all be
  // absent from the raw log.
  for (const std::string& secret : {TOKEN, std::string("secret_key"), api.base_url(),
                                   std::string("Unauthorized")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(BotTest, AnUnwritableLogLeavesTheNoticeIntact) {
  FakeBotApi api;
  api.answer("getMe", {404, R"({"ok":false,"error_code":404})"});
  // A directory at the log's path makes writing the file fail.
  std::filesystem::create_directory(bot_error_log_path());  // a folder where the file should be
  auto notice = parse_failure_notice(save_notification_bot(TOKEN));
  // The directory is removed before ASSERT_TRUE, since a failing ASSERT leaves the test at once
  // and would leave the directory behind.
  std::filesystem::remove(bot_error_log_path());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->category, "HTTP-404");
}

// --- test message, deletion, page values ---------------------------------------------------

TEST_F(BotTest, TestMessageNeedsASavedBotAndReportsOnlySuccessOrFailure) {
  FakeBotApi api;
  env_.set("TARVIX_BOT_TOKEN", TOKEN);
  store::set_setting(keys::TELEGRAM_USER_ID, "5150");
  // Only an environment token and an account id are set, with no saved token or chat, and the test
  // still reports not_configured.
  EXPECT_EQ(test_notification_bot(), BotTestOutcome::not_configured) << "environment token unused";

  store::set_setting(keys::BOT_TOKEN, TOKEN);
  store::set_setting(keys::BOT_CHAT_ID, "5150");
  EXPECT_EQ(test_notification_bot(), BotTestOutcome::sent);
  EXPECT_EQ(api.calls().back().params.find("text")->second,
            "Teste do Tarvix: as notificações no celular estão funcionando.");

  // From here on sendMessage never answers, so the time limit turns the test message into failed.
  api.answer("sendMessage", {.hold = true});
  telegram::BotCallTimeLimitForTests limit(std::chrono::milliseconds(500));
  EXPECT_EQ(test_notification_bot(), BotTestOutcome::failed);
  // SetUp removed the log, so its absence shows that a failed test message writes no log line.
  EXPECT_FALSE(std::filesystem::exists(bot_error_log_path())) << "tests are not logged";
}

TEST_F(BotTest, DeletionEmptiesTheBotButAnEnvironmentTokenStillConnects) {
  store::set_setting(keys::BOT_TOKEN, TOKEN);
  store::set_setting(keys::BOT_CHAT_ID, "5150");
  store::set_setting(keys::BOT_USERNAME, "meu_bot");
  BotPageValues saved = bot_page_values();
  EXPECT_TRUE(saved.connected);
  EXPECT_TRUE(saved.token_saved);
  EXPECT_EQ(saved.username, "meu_bot");

  EXPECT_EQ(delete_notification_bot(),
            "Token excluído. Agora você pode cadastrar outro token ou outro bot.");
  for (const auto& key : {keys::BOT_TOKEN, keys::BOT_CHAT_ID, keys::BOT_USERNAME}) {
    // The "absent" default would show if a key had been removed. Getting "" shows deletion writes
    // empty values.
    EXPECT_EQ(store::get_setting(key.name, "absent"), "") << key.name << " stays, emptied";
  }
  EXPECT_FALSE(bot_page_values().connected);

  env_.set("TARVIX_BOT_TOKEN", "  ");
  store::set_setting(keys::TELEGRAM_USER_ID, "5150");
  // Two spaces count as no token, even with an account id stored.
  EXPECT_FALSE(bot_page_values().connected) << "a blank environment token counts for nothing";
  env_.set("TARVIX_BOT_TOKEN", TOKEN);
  BotPageValues env_only = bot_page_values();
  EXPECT_TRUE(env_only.connected);
  // The environment token connects while token_saved stays false, since nothing is stored.
  EXPECT_FALSE(env_only.token_saved);
}

TEST_F(BotTest, TutorialAddressBecomesThePrivacyEnhancedEmbed) {
  const std::string embed = "https://www.youtube-nocookie.com/embed/AbC_def-123?rel=0";
  struct Case {
    std::optional<std::string> variable;
    std::string expected;
  };
  // Short links, watch links with padding and extra parameters, shorts and mobile embed links all
  // reduce to the same 11-character id. "short" as an id, another host, empty and unset all give
  // "".
  const Case cases[] = {
      {"https://youtu.be/AbC_def-123", embed},
      {"  https://www.youtube.com/watch?v=AbC_def-123&t=42s&list=x  ", embed},
      {"https://youtube.com/shorts/AbC_def-123", embed},
      {"https://m.youtube.com/embed/AbC_def-123", embed},
      {"https://youtu.be/short", ""},
      {"https://vimeo.com/123456789", ""},
      {"", ""},
      {std::nullopt, ""},  // the build configures no video by default
  };
  for (const auto& c : cases) {
    if (c.variable) env_.set("TARVIX_BOT_TUTORIAL_VIDEO", *c.variable);
    else env_.unset("TARVIX_BOT_TUTORIAL_VIDEO");
    EXPECT_EQ(bot_tutorial_embed_url(), c.expected) << c.variable.value_or("(unset)");
  }
}

// --- routes -------------------------------------------------------------------------------

SupervisorConfig supervisor_config(const std::filesystem::path& data_dir) {
  SupervisorConfig config;
  config.data_dir = data_dir;
  return config;
}

// Members are built in declaration order: data_ and commands_ exist before supervisor_ uses them,
// and dashboard_ and routes_ exist before the constructor body registers the bot routes.
class BotRoutesTest : public BotTest {
 protected:
  BotRoutesTest() { register_bot_routes(routes_, dashboard_); }

  Response post(const std::string& path, std::multimap<std::string, std::string> form = {},
                bool from_script = false) {
    Request request;
    request.method = "POST";
    request.path = path;
    request.form = std::move(form);
    // This header marks a call from the page's script, which gets a JSON answer with a status code
    // in place of a redirect.
    if (from_script) request.headers["X-Requested-With"] = "XMLHttpRequest";
    return routes_.dispatch(request);
  }

  // Builds the expected Location through notice_redirect itself, for the notifications view, so
  // the tests don't depend on how the notice is encoded in it.
  static std::string location_for(const std::string& notice) {
    Notice expected;
    expected.notice = notice;
    expected.view = "notificacoes";
    return notice_redirect(expected).header("Location").value();
  }

  test::TempDir data_;
  test::RecordingCommandRunner commands_;
  MonitorSupervisor supervisor_{supervisor_config(data_.path()), commands_};
  Templates templates_{runtime::resource_dir() / "templates"};
  Dashboard dashboard_{false, platform::build_os(), supervisor_, commands_, templates_};
  RouteTable routes_;
};

TEST_F(BotRoutesTest, FormsAnswerWithANoticeOnTheNotificationsView) {
  FakeBotApi api;
  store::set_setting(keys::TELEGRAM_USER_ID, "5150");

  Response saved = post("/notificacoes/salvar-bot", {{"bot_token", TOKEN}});
  // Form posts answer with a 302 redirect that carries the notice.
  EXPECT_EQ(saved.status, 302);
  EXPECT_EQ(saved.header("Location"),
            location_for("Bot salvo e confirmado. Enviamos uma mensagem de teste ao seu celular."));

  EXPECT_EQ(post("/notificacoes/testar-bot").header("Location"),
            location_for("Mensagem de teste enviada ao celular."));

  EXPECT_EQ(post("/notificacoes/excluir-bot").header("Location"),
            location_for("Token excluído. Agora você pode cadastrar outro token ou outro bot."));
  // After deletion the test message asks for setup first. This form text says "bot", while the
  // script's JSON answer says "token".
  EXPECT_EQ(post("/notificacoes/testar-bot").header("Location"),
            location_for("Configure e salve o bot primeiro."));
  // A form with no bot_token field is treated like a blank paste.
  EXPECT_EQ(post("/notificacoes/salvar-bot").header("Location"),
            location_for("Cole o token fornecido pelo BotFather."));
}

TEST_F(BotRoutesTest, ThePageScriptGetsJsonWithStatus400_200Or502) {
  // With nothing saved, the script gets 400 and ok false.
  Response missing = post("/notificacoes/testar-bot", {}, true);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(nlohmann::json::parse(missing.body),
            (nlohmann::json{{"ok", false}, {"message", "Configure e salve o token primeiro."}}));

  FakeBotApi api;
  store::set_setting(keys::BOT_TOKEN, TOKEN);
  store::set_setting(keys::BOT_CHAT_ID, "5150");
  Response sent = post("/notificacoes/testar-bot", {}, true);
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(nlohmann::json::parse(sent.body),
            (nlohmann::json{{"ok", true}, {"message", "Mensagem de teste enviada ao celular."}}));

  // A held sendMessage makes the test fail. The script then gets 502 with a plain retry message,
  // not the diagnostic notice that saving gives.
  api.answer("sendMessage", {.hold = true});
  telegram::BotCallTimeLimitForTests limit(std::chrono::milliseconds(500));
  Response timed_out = post("/notificacoes/testar-bot", {}, true);
  EXPECT_EQ(timed_out.status, 502);
  EXPECT_EQ(
      nlohmann::json::parse(timed_out.body)["message"],
      "Não foi possível enviar a mensagem de teste pelo bot. Abra o bot no Telegram, toque em "
      "Iniciar e salve o token novamente.");
}

}  // namespace
}  // namespace tarvix::dashboard
