/*
 * Tests create_backup and restore_backup end to end on a seeded test database. create_backup
 * writes a JSON payload of the account, the restorable settings and the selected chats, signed by
 * backup_signature, an HMAC over canonical_form that is bound to the Telegram user id.
 * restore_backup runs its checks in order (parsing, version, account, signature, content) and
 * throws BackupError with a fixed message at the first one that fails. Helpers sign edited
 * payloads again as the program would, so the later checks can be reached. snapshot compares every
 * settings and chats row to show that a refusal changed nothing.
 */
#include "dashboard/backup_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/settings.h"
#include "support/test_database.h"
#include "tarvix/build_settings.h"

namespace tarvix::dashboard {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* ACCOUNT = "123456789";
constexpr const char* KEYWORDS = "promoção, café, ação";

// These are the exact refusal texts that BackupError carries; the tests compare what() with them.
const std::string NO_ACCOUNT = "Confirme a conta do Telegram antes de usar o backup.";
const std::string DAMAGED = "Arquivo de backup inválido ou danificado.";
const std::string WRONG_VERSION = "Esta versão de backup não é compatível.";
const std::string OTHER_ACCOUNT = "Este backup pertence a outra conta do Telegram.";
const std::string BAD_SIGNATURE = "A assinatura do backup é inválida; nenhum dado foi alterado.";
const std::string BAD_CONTENT = "O conteúdo do backup é inválido.";

template <class... Args>
void execute(const std::string& sql, const Args&... args) {
  // Runs one statement in its own write transaction, for quick edits outside the fixture.
  store::write_transaction([&](store::Connection& db) { db.execute(sql, args...); });
}

// Every byte of the two tables a restore may write.
std::string snapshot() {
  // hex() makes the comparison byte exact, so a change of encoding or a stray byte shows; ORDER BY
  // makes the text independent of storage order.
  return store::read_transaction([](store::Connection& db) {
    std::string text;
    auto settings = db.prepare("SELECT hex(key) || '=' || hex(value) FROM settings ORDER BY key");
    while (settings.step()) text += settings.text(0) + "\n";
    auto chats = db.prepare(
        "SELECT chat_id || ' ' || hex(name) || ' ' || kind || ' ' || selected FROM chats "
        "ORDER BY chat_id");
    while (chats.step()) text += chats.text(0) + "\n";
    return text;
  });
}

std::set<std::int64_t> selected() {
  return store::read_transaction([](store::Connection& db) {
    std::set<std::int64_t> ids;
    auto query = db.prepare("SELECT chat_id FROM chats WHERE selected = 1");
    while (query.step()) ids.insert(query.int64(0));
    return ids;
  });
}

// The message of the refusal, or empty when the file was restored.
std::string restore_outcome(const std::string& raw) {
  // Only BackupError is caught; any other exception escapes and fails the calling test.
  try {
    restore_backup(raw);
    return "";
  } catch (const BackupError& error) {
    return error.what();
  }
}

// A backup document whose payload was changed, signed again for `identity` as the program would.
std::string signed_file(const ordered_json& payload, const std::string& identity = ACCOUNT) {
  ordered_json document = ordered_json::object();
  document["payload"] = payload;
  // backup_signature takes a plain json, so the ordered payload is passed through its text to
  // convert it.
  document["signature"] = backup_signature(json::parse(payload.dump()), identity);
  // An indent of 2 with non-ASCII text left unescaped matches the layout that create_backup
  // writes.
  return document.dump(2, ' ', false);
}

class Backup : public ::testing::Test {
 protected:
  Backup() {
    // Seeds one transaction with an account, a bot, keywords and four chats, two of them selected.
    store::write_transaction([](store::Connection& db) { fill(db); });
  }

  static void fill(store::Connection& db) {
    store::set_setting(db, "telegram_user_id", ACCOUNT);
    store::set_setting(db, "telegram_username", "Ana Souza");
    store::set_setting(db, "bot_token", "123456:ABC-def");
    store::set_setting(db, "bot_chat_id", "555");
    store::set_setting(db, "keyword", KEYWORDS);
    // monitor_enabled is not written into the backup and, as a later test shows, is not restored
    // from one either.
    store::set_setting(db, "monitor_enabled", "1");
    db.execute(
        "INSERT INTO chats (chat_id, name, selected) VALUES (-1001000000001, 'Ofertas', 1), "
        "(-1001000000002, 'Vagas', 1), (-42, 'Família', 0), (777, 'Bia', 0)");
  }

  // Moves the database away from the seeded state, so that a restore shows in every table.
  static void change_everything(store::Connection& db) {
    store::set_setting(db, "bot_token", "999:ZZZ");
    store::set_setting(db, "bot_chat_id", "1");
    store::set_setting(db, "keyword", "outra");
    // 1 - selected flips every chat: selected ones become unselected and the others become
    // selected.
    db.execute("UPDATE chats SET selected = 1 - selected");
  }
  static void change_everything() {
    store::write_transaction([](store::Connection& db) { change_everything(db); });
  }

  static void reseed() {
    store::write_transaction([](store::Connection& db) {
      db.execute("DELETE FROM settings");
      db.execute("DELETE FROM chats");
      fill(db);
    });
  }

  test::TestDatabase database_;
  // While one connection stays open, closing the others skips the WAL checkpoint and its syncs.
  store::Connection held_open_{store::db_path()};
};

TEST_F(Backup, FileFormAndRoundTripOnTheSameAccount) {
  // keyword_ignore_accents is absent from the seed, so the round trip also covers a setting added
  // after seeding.
  store::set_setting("keyword_ignore_accents", "1");
  const std::string before = snapshot();
  const std::string file = create_backup();

  std::smatch found;
  // created_at is in UTC, with optional microseconds. It and the signature change on every run, so
  // they are masked before the whole text is compared.
  ASSERT_TRUE(std::regex_search(
      file, found,
      std::regex(R"re("created_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")re")));
  const std::string created_at = found[1];
  ASSERT_TRUE(std::regex_search(file, found, std::regex(R"re("signature": "([0-9a-f]{64})")re")));
  const std::string signature = found[1];
  std::string shown = file;
  shown.replace(shown.find(created_at), created_at.size(), "<created_at>");
  shown.replace(shown.find(signature), signature.size(), "<signature>");
  // selected_chats come out in ascending id order: -1001000000002 before -1001000000001.
  EXPECT_EQ(shown,
            "{\n"
            "  \"payload\": {\n"
            "    \"version\": 1,\n"
            "    \"created_at\": \"<created_at>\",\n"
            "    \"telegram_user_id\": \"123456789\",\n"
            "    \"telegram_username\": \"Ana Souza\",\n"
            "    \"settings\": {\n"
            "      \"bot_token\": \"123456:ABC-def\",\n"
            "      \"bot_chat_id\": \"555\",\n"
            "      \"keyword\": \"promoção, café, ação\",\n"
            "      \"keyword_ignore_accents\": \"1\"\n"
            "    },\n"
            "    \"selected_chats\": [\n"
            "      -1001000000002,\n"
            "      -1001000000001\n"
            "    ]\n"
            "  },\n"
            "  \"signature\": \"<signature>\"\n"
            "}");
  // The signature covers only the payload and is bound to this account.
  EXPECT_EQ(signature, backup_signature(json::parse(file)["payload"], ACCOUNT));

  change_everything();
  // The restore must bring this setting back to 1, which shows that it travels in the file.
  store::set_setting("keyword_ignore_accents", "0");
  ASSERT_NE(snapshot(), before);
  restore_backup(file);
  EXPECT_EQ(snapshot(), before);
}

TEST(BackupCanonicalForm, SortsByCodePointWritesNoSpaceAndOnlyTheListedEscapes) {
  // The keyword holds a quote, a backslash, a slash, a newline, a control character, a tab and
  // DEL, so every escaping rule is used.
  const json payload = json::parse(R"({
    "version": 1, "created_at": "2024-05-01T12:00:00.123456+00:00",
    "telegram_user_id": "123456789", "telegram_username": "Ana",
    "settings": {"keyword": "café, \"pix\"\\ /\n\u0001\t\u007f", "bot_token": "1:A", "bot_chat_id": "42"},
    "selected_chats": [-1001234567890, -5, 7]})");
  EXPECT_EQ(canonical_form(payload),
            "{\"created_at\":\"2024-05-01T12:00:00.123456+00:00\","
            "\"selected_chats\":[-1001234567890,-5,7],"
            "\"settings\":{\"bot_chat_id\":\"42\",\"bot_token\":\"1:A\","
            "\"keyword\":\"café, \\\"pix\\\"\\\\ /\\n\\u0001\\t\x7f\"},"
            "\"telegram_user_id\":\"123456789\",\"telegram_username\":\"Ana\",\"version\":1}");

  // Code point order, not UTF-16 order: U+E000 comes before U+10000.
  const json keys = json::parse(R"({"\ud800\udc00": 1, "\ue000": 2, "é": 3, "z": 4, "Z": 5, "a": 6,
                                     "t": [true, false, null, {}, []]})");
  // Z (U+005A) sorts before a and z, and é (U+00E9) before U+E000, which sorts before U+10000.
  EXPECT_EQ(canonical_form(keys),
            "{\"Z\":5,\"a\":6,\"t\":[true,false,null,{},[]],\"z\":4,\"é\":3,\"\xee\x80\x80\":2,"
            "\"\xf0\x90\x80\x80\":1}");

  // The fixed expected signature holds for one build secret only, so builds with another secret
  // skip the check.
  if (std::string_view(build::BACKUP_SECRET) != "tarvix-backup-account-binding-v1-k9") {
    GTEST_SKIP() << "the known signature below belongs to the default application secret";
  }
  // HMAC-SHA256(HMAC-SHA256(secret, "123456789"), canonical form), computed independently.
  EXPECT_EQ(backup_signature(payload, "123456789"),
            "0b7cfd2c7c9c6eb6f5b2e16225cefdc2564bc77b62c95b18d76e450a90a3b998");
}

TEST_F(Backup, WithoutAConfirmedAccountNothingIsMadeOrRead) {
  const std::string file = create_backup();
  // An empty value and a missing row both count as no confirmed account.
  for (const char* clear : {"UPDATE settings SET value = '' WHERE key = 'telegram_user_id'",
                            "DELETE FROM settings WHERE key = 'telegram_user_id'"}) {
    execute(clear);
    const std::string before = snapshot();
    EXPECT_EQ(restore_outcome(file), NO_ACCOUNT) << clear;
    // The account check comes first: even text that is not JSON gets the account message, not the
    // damaged one.
    EXPECT_EQ(restore_outcome("not even JSON"), NO_ACCOUNT) << clear;
    EXPECT_EQ(snapshot(), before) << clear;
    try {
      create_backup();
      ADD_FAILURE() << "a backup was made without an account: " << clear;
    } catch (const BackupError& error) {
      EXPECT_EQ(error.what(), NO_ACCOUNT) << clear;
    }
  }
}

TEST_F(Backup, RefusalsNameTheFirstFailedTestAndChangeNothing) {
  // valid is made before change_everything, so it holds the seeded state, while before captures
  // the changed state that every refusal must leave untouched.
  const ordered_json valid = ordered_json::parse(create_backup());
  const ordered_json& payload = valid["payload"];
  change_everything();
  const std::string before = snapshot();

  // edited changes the document and keeps the old signature, so payload edits fail the signature
  // check. resigned changes the payload and signs it again, so the file gets past the signature to
  // the checks after it.
  auto edited = [&](const std::function<void(ordered_json&)>& edit) {
    ordered_json document = valid;
    edit(document);
    return document.dump(2, ' ', false);
  };
  auto resigned = [&](const std::function<void(ordered_json&)>& edit,
                      const std::string& identity = ACCOUNT) {
    ordered_json changed = payload;
    edit(changed);
    return signed_file(changed, identity);
  };
  // Puts raw JSON text where the value "MARK" stands.
  auto raw_value = [](std::string file, const std::string& raw) {
    // 6 is the length of "MARK" with its quotes, so the raw text replaces the whole JSON string.
    return file.replace(file.find("\"MARK\""), 6, raw);
  };
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  };
  // Cases follow the order of the checks: damaged text first, then version, account, signature and
  // content, so each case shows which check fires first.
  const std::vector<Case> cases = {
      {"empty file", "", DAMAGED},
      {"not JSON", "backup", DAMAGED},
      {"a list", "[" + valid.dump() + "]", DAMAGED},
      {"byte order mark", "\xEF\xBB\xBF" + valid.dump(2, ' ', false), DAMAGED},
      {"NUL and garbage after it", valid.dump(2, ' ', false) + std::string("\0garbage", 8),
       DAMAGED},
      {"a lone NUL after it", valid.dump() + std::string(1, '\0'), DAMAGED},
      {"a second document after it", valid.dump() + "\n" + valid.dump(), DAMAGED},
      {"NUL then a second document", valid.dump() + std::string(1, '\0') + valid.dump(), DAMAGED},
      {"a word after it", valid.dump() + " x", DAMAGED},
      {"no signature", edited([](ordered_json& d) { d.erase("signature"); }), DAMAGED},
      {"no payload", edited([](ordered_json& d) { d.erase("payload"); }), DAMAGED},
      {"payload a list", edited([](ordered_json& d) { d["payload"] = ordered_json::array(); }),
       DAMAGED},
      {"bytes not UTF-8",
       raw_value(edited([](ordered_json& d) { d["payload"]["telegram_username"] = "MARK"; }),
                 "\"\xC3\x28\""),
       DAMAGED},
      {"unpaired surrogate escape",
       raw_value(resigned([](ordered_json& p) { p["settings"]["keyword"] = "MARK"; }),
                 "\"caf\\ud83d\""),
       DAMAGED},
      {"number with a fraction",
       raw_value(resigned([](ordered_json& p) { p["version"] = "MARK"; }), "1.0"), DAMAGED},
      {"number with an exponent",
       raw_value(edited([](ordered_json& d) { d["extra"] = "MARK"; }), "1e2"), DAMAGED},
      {"nested far too deep",
       raw_value(edited([](ordered_json& d) { d["payload"]["deep"] = "MARK"; }),
                 std::string(5000, '[') + std::string(5000, ']')),
       DAMAGED},
      {"version 2 of another account",
       resigned(
           [](ordered_json& p) {
             // Both the version and the account are wrong here; the version message wins because
             // version is checked first.
             p["version"] = 2;
             p["telegram_user_id"] = "987";
           },
           "987"),
       WRONG_VERSION},
      {"version as text", resigned([](ordered_json& p) { p["version"] = "1"; }), WRONG_VERSION},
      {"version true", resigned([](ordered_json& p) { p["version"] = true; }), WRONG_VERSION},
      {"no version", resigned([](ordered_json& p) { p.erase("version"); }), WRONG_VERSION},
      {"another account signed for it",
       resigned([](ordered_json& p) { p["telegram_user_id"] = "987654321"; }, "987654321"),
       OTHER_ACCOUNT},
      {"no account", resigned([](ordered_json& p) { p.erase("telegram_user_id"); }), OTHER_ACCOUNT},
      {"account as a list", resigned([](ordered_json& p) { p["telegram_user_id"] = {123456789}; }),
       OTHER_ACCOUNT},
      {"keyword changed",
       edited([](ordered_json& d) { d["payload"]["settings"]["keyword"] = "pix"; }), BAD_SIGNATURE},
      {"chat id changed", edited([](ordered_json& d) { d["payload"]["selected_chats"][0] = -42; }),
       BAD_SIGNATURE},
      {"created_at changed",
       edited([](ordered_json& d) { d["payload"]["created_at"] = "2020-01-01T00:00:00+00:00"; }),
       BAD_SIGNATURE},
      {"chats reordered", edited([](ordered_json& d) {
         // Swapping two selected chats breaks the signature, because list order is signed.
         std::swap(d["payload"]["selected_chats"][0], d["payload"]["selected_chats"][1]);
       }),
       BAD_SIGNATURE},
      {"username changed",
       edited([](ordered_json& d) { d["payload"]["telegram_username"] = "Bia"; }), BAD_SIGNATURE},
      {"upper-case signature", edited([](ordered_json& d) {
         std::string s = d["signature"];
         // Signature comparison is case sensitive: an uppercase copy of the hex digest is refused.
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         d["signature"] = s;
       }),
       BAD_SIGNATURE},
      {"signature one digit short", edited([](ordered_json& d) {
         // Dropping the first hex digit leaves 63 characters instead of 64.
         d["signature"] = d["signature"].get<std::string>().substr(1);
       }),
       BAD_SIGNATURE},
      {"signature not text", edited([](ordered_json& d) { d["signature"] = 0; }), BAD_SIGNATURE},
      {"settings a list", resigned([](ordered_json& p) { p["settings"] = {"keyword"}; }),
       BAD_CONTENT},
      {"settings null", resigned([](ordered_json& p) { p["settings"] = nullptr; }), BAD_CONTENT},
      {"selection an object",
       resigned([](ordered_json& p) { p["selected_chats"] = ordered_json::object(); }),
       BAD_CONTENT},
      {"chat id a word", resigned([](ordered_json& p) { p["selected_chats"].push_back("abc"); }),
       BAD_CONTENT},
      {"chat id with blanks",
       resigned([](ordered_json& p) { p["selected_chats"].push_back(" 777"); }), BAD_CONTENT},
      {"chat id true", resigned([](ordered_json& p) { p["selected_chats"].push_back(true); }),
       BAD_CONTENT},
      {"chat id beyond 64 bits",
       resigned([](ordered_json& p) { p["selected_chats"].push_back(9223372036854775808ULL); }),
       BAD_CONTENT},
      {"chat id text beyond 64 bits",
       resigned([](ordered_json& p) { p["selected_chats"].push_back("-9223372036854775809"); }),
       BAD_CONTENT},
  };
  // Each refusal must leave snapshot identical to the changed state; a partial write would show
  // here.
  for (const auto& c : cases) {
    EXPECT_EQ(restore_outcome(c.file), c.message) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }
}

// Member order and layout are not signed; the order of list elements is.
ordered_json reversed_members(const ordered_json& value) {
  // Arrays keep their order and only their elements are rebuilt; object members are inserted last
  // to first, an order that ordered_json then keeps when dumping.
  if (value.is_array()) {
    ordered_json copy = ordered_json::array();
    for (const auto& element : value) copy.push_back(reversed_members(element));
    return copy;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> names;
  for (auto it = value.begin(); it != value.end(); ++it) names.push_back(it.key());
  ordered_json copy = ordered_json::object();
  for (auto name = names.rbegin(); name != names.rend(); ++name)
    copy[*name] = reversed_members(value[*name]);
  return copy;
}

TEST_F(Backup, LayoutAndMemberOrderDoNotMatter) {
  const std::string file = create_backup();
  const std::string state = snapshot();
  const ordered_json document = ordered_json::parse(file);
  // Each variant changes only layout, member order or the escaping of non-ASCII text, none of
  // which is signed, so each must restore.
  const std::vector<std::pair<const char*, std::string>> variants = {
      {"compact", document.dump()},
      {"four blanks", document.dump(4)},
      {"tabs and CRLF", std::regex_replace(file, std::regex("\n  "), "\r\n\t")},
      {"members reversed", reversed_members(document).dump(2, ' ', false)},
      {"non-ASCII escaped", document.dump(1, ' ', /*ensure_ascii=*/true)},
      {"white space around", " \n" + file + "\n\n"},
  };
  for (const auto& [name, variant] : variants) {
    // Moving away from the seeded state before each restore makes each success visible in
    // snapshot.
    change_everything();
    EXPECT_EQ(restore_outcome(variant), "") << name;
    EXPECT_EQ(snapshot(), state) << name;
  }
}

TEST_F(Backup, OnlyRestorableTextSettingsAndKnownChatsAreWritten) {
  ordered_json payload = ordered_json::parse(create_backup())["payload"];
  payload["telegram_user_id"] = 123456789;  // a number counts as its digits
  // bot_token 5 and bot_chat_id null are not text, so they are skipped and the stored values stay.
  // monitor_enabled and telegram_user_id are not restorable, so they are ignored.
  payload["settings"] = {{"keyword", "frete grátis"},
                         {"bot_token", 5},
                         {"bot_chat_id", nullptr},
                         {"monitor_enabled", "0"},
                         {"telegram_user_id", "1"}};
  // Chat ids may be signed strings or numbers. 31337 is not in the table and is dropped, leaving
  // -42 and 777 selected.
  payload["selected_chats"] = {"-42", "+777", 31337};
  restore_backup(signed_file(payload));

  EXPECT_EQ(store::get_setting("keyword"), "frete grátis");
  EXPECT_EQ(store::get_setting("bot_token"), "123456:ABC-def");
  EXPECT_EQ(store::get_setting("bot_chat_id"), "555");
  EXPECT_EQ(store::get_setting("monitor_enabled"), "1");
  EXPECT_EQ(store::get_setting("telegram_user_id"), ACCOUNT);
  EXPECT_EQ(selected(), (std::set<std::int64_t>{-42, 777}));
  EXPECT_EQ(store::read_transaction([](store::Connection& db) {
              auto count = db.prepare("SELECT count(*) FROM chats");
              count.step();
              return count.int64(0);
            }),
            4);  // an id missing from the table adds no chat
}

TEST_F(Backup, BotSettingsFollowWhatTheBackupCarries) {
  // Made before any bot was saved: no bot members, no selection; restoring keeps the current bot.
  execute("DELETE FROM settings WHERE key IN ('bot_token', 'bot_chat_id', 'keyword')");
  execute("UPDATE chats SET selected = 0");
  const std::string before_any_bot = create_backup();
  EXPECT_NE(before_any_bot.find("\"settings\": {},\n    \"selected_chats\": []\n"),
            std::string::npos)
      << before_any_bot;
  // reseed brings the bot back, so the restore below can be seen keeping it while the empty
  // selection is still applied.
  reseed();
  restore_backup(before_any_bot);
  EXPECT_EQ(store::get_setting("bot_token"), "123456:ABC-def");
  EXPECT_EQ(store::get_setting("bot_chat_id"), "555");
  EXPECT_EQ(store::get_setting("keyword"), KEYWORDS);
  EXPECT_TRUE(selected().empty());

  // Made after the bot was deleted (emptied): restoring empties the current bot.
  store::set_setting("bot_token", "");
  store::set_setting("bot_chat_id", "");
  const std::string after_deletion = create_backup();
  store::set_setting("bot_token", "777:NEW");
  store::set_setting("bot_chat_id", "9");
  restore_backup(after_deletion);
  // The default absent would show if the rows had been deleted; an empty string shows that they
  // were set to empty.
  EXPECT_EQ(store::get_setting("bot_token", "absent"), "");
  EXPECT_EQ(store::get_setting("bot_chat_id", "absent"), "");
}

TEST_F(Backup, RestoreDeselectsEveryChatItDoesNotList) {
  const std::string file = create_backup();
  // A chat added after the backup is deselected too, since the backup does not list it.
  execute("INSERT INTO chats (chat_id, name, selected) VALUES (-1009, 'Nova', 1)");
  execute("UPDATE chats SET selected = 1");
  restore_backup(file);
  EXPECT_EQ(selected(), (std::set<std::int64_t>{-1001000000002, -1001000000001}));
}

TEST_F(Backup, StoredBytesThatAreNotUtf8AreCarriedAsReplacementCharacters) {
  store::set_setting("keyword", "caf\xE9");  // Latin-1, not UTF-8
  const std::string file = create_backup();
  // The Latin-1 é byte becomes U+FFFD in the file, and that replacement is what a restore stores.
  EXPECT_NE(file.find("\"keyword\": \"caf\xEF\xBF\xBD\""), std::string::npos);
  EXPECT_EQ(restore_outcome(file), "");
  EXPECT_EQ(store::get_setting("keyword"), "caf\xEF\xBF\xBD");
}

// The members and elements of a document, as JSON pointers, the root excepted.
void collect_pointers(const ordered_json& value, const std::string& at,
                      std::vector<std::string>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string name = it.key();
      std::string escaped;
      // JSON Pointer escaping: ~ becomes ~0 and / becomes ~1, so a member named a/b appears as
      // a~1b.
      for (char c : name) escaped += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
      const std::string pointer = at + "/" + escaped;
      out.push_back(pointer);
      collect_pointers(it.value(), pointer, out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string pointer = at + "/" + std::to_string(i);
      out.push_back(pointer);
      collect_pointers(value[i], pointer, out);
    }
  }
}

// Makes altered copies of one backup file: byte flips, erased runs, truncations, inserted bytes,
// or removal or retyping of one JSON member or element. Its generator has a fixed seed, so every
// run sees the same sequence of files.
class Mutator {
 public:
  explicit Mutator(std::string file)
      : file_(std::move(file)), document_(ordered_json::parse(file_)) {}

  std::string next() {
    // Six kinds of change, each with equal chance; cases 4 and 5 work on the parsed document and
    // the others on raw bytes.
    switch (pick(6)) {
      case 0:
        return flip_byte();
      case 1:
        return erase_bytes();
      case 2:
        // A prefix of random length, from empty up to one byte short of the whole file.
        return file_.substr(0, pick(file_.size()));
      case 3:
        return insert_byte();
      case 4:
        return structural(/*remove=*/true);
      default:
        return structural(/*remove=*/false);
    }
  }

 private:
  // Uniform over 0 to bound - 1; callers pass a bound of at least 1.
  std::size_t pick(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  std::string flip_byte() {
    std::string file = file_;
    // pick(256) covers every byte value, including NUL and bytes that are not UTF-8.
    file[pick(file.size())] = static_cast<char>(pick(256));
    return file;
  }
  std::string erase_bytes() {
    std::string file = file_;
    // Erases one to eight bytes; erase stops at the end when fewer bytes remain.
    return file.erase(pick(file.size()), 1 + pick(8));
  }
  std::string insert_byte() {
    std::string file = file_;
    // size + 1 positions let the byte also go after the last one.
    return file.insert(pick(file.size() + 1), 1, static_cast<char>(pick(256)));
  }

  // Removes or retypes one member or element; half of the time the payload is signed again, so
  // that the later tests are reached too.
  std::string structural(bool remove) {
    // Replacements include the limits of signed and unsigned 64-bit integers and strings that look
    // like ids or the account, to probe the content checks.
    static const std::vector<ordered_json> replacements = {nullptr,
                                                           true,
                                                           0,
                                                           -1,
                                                           1,
                                                           2,
                                                           "",
                                                           "x",
                                                           "-42",
                                                           "123456789",
                                                           ordered_json::array(),
                                                           ordered_json::object(),
                                                           ordered_json::array({"a", 1}),
                                                           9223372036854775807LL,
                                                           18446744073709551615ULL};
    ordered_json document = document_;
    std::vector<std::string> pointers;
    collect_pointers(document, "", pointers);
    // The pointer list excludes the root, so every picked pointer has a parent.
    const ordered_json::json_pointer pointer(pointers[pick(pointers.size())]);
    ordered_json& parent = document[pointer.parent_pointer()];
    if (remove && parent.is_object()) {
      parent.erase(pointer.back());
    } else if (remove) {
      // For an array the last pointer token is the index, so it is parsed back to a number.
      parent.erase(std::stoul(pointer.back()));
    } else {
      document[pointer] = replacements[pick(replacements.size())];
    }
    // The signature member itself may have been picked, and signing again replaces it. Documents
    // without an object payload cannot be signed again and are returned as they are.
    if (pick(2) == 0 && document.is_object() && document.contains("payload") &&
        document["payload"].is_object()) {
      document["signature"] = backup_signature(json::parse(document["payload"].dump()), ACCOUNT);
    }
    return document.dump(2, ' ', false);
  }

  std::string file_;
  ordered_json document_;
  // Fixed seed: a failing file reproduces on every run.
  std::mt19937 random_{20240601};
};

TEST_F(Backup, MutatedFilesAreEitherRestoredOrRefusedWithoutAnyChange) {
  const std::set<std::string> messages = {DAMAGED, WRONG_VERSION, OTHER_ACCOUNT, BAD_SIGNATURE,
                                          BAD_CONTENT};
  // The mutator starts from the backup of the seeded state while the database is moved away from
  // it, so a successful restore shows as a change.
  Mutator mutator(create_backup());
  change_everything();
  const std::string before = snapshot();
  int restored = 0;
  int refused = 0;
  for (int round = 0; round < 1000; ++round) {
    const std::string file = mutator.next();
    try {
      restore_backup(file);
      ++restored;
      // After a restore, the state is rebuilt as it was before the loop, so the next refusal can
      // again be compared with before.
      store::write_transaction([](store::Connection& db) {
        db.execute("DELETE FROM settings");
        db.execute("DELETE FROM chats");
        fill(db);
        change_everything(db);
      });
    } catch (const BackupError& error) {
      ++refused;
      // A refusal must carry one of the five known messages and leave every row untouched.
      ASSERT_TRUE(messages.contains(error.what())) << error.what() << "\n" << file;
      ASSERT_EQ(snapshot(), before) << error.what() << "\n" << file;
    } catch (const std::exception& error) {
      FAIL() << "unexpected " << error.what() << "\n" << file;
    }
  }
  // The mutations reach both outcomes, or the loop proves little.
  EXPECT_GT(restored, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tarvix::dashboard
