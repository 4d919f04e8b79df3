/*
 * Saves the group selection, the keywords and the bot form, each action returning a notice for the
 * "palavras" view. Form values are trimmed, chat ids parsed into a set, and the selected flags of
 * the chats table replaced inside one write transaction. update_settings saves the keyword and the
 * group choice first; when a bot token is given it checks it with getMe and getUpdates and stores
 * the token and chat id together, and last it enables and starts the monitor.
 */
#include "dashboard/groups.h"

#include <charconv>
#include <exception>
#include <string_view>

#include "dashboard/supervision.h"
#include "store/database.h"
#include "store/settings.h"
#include "telegram/bot_api.h"

namespace tarvix::dashboard {
namespace {

namespace keys = store::keys;

std::string trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

Notice words_notice(const std::string& message) {
  Notice notice;
  notice.notice = message;
  notice.view = "palavras";
  return notice;
}

// Nothing when the value is a whole number beyond 64 bits.
std::optional<std::int64_t> whole_number(const std::string& value) {
  // Blanks around the number and one leading sign are allowed; an empty value, a lone sign or any
  // other character throws ChatIdError.
  std::string text = trimmed(value);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) throw ChatIdError();
  for (char c : digits) {
    if (c < '0' || c > '9') throw ChatIdError();
  }
  // Parsed with its sign so that the most negative 64-bit value still fits.
  std::string signed_digits = (negative ? "-" : "") + std::string(digits);
  std::int64_t number = 0;
  auto [end, error] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), number);
  if (error == std::errc::result_out_of_range) return std::nullopt;
  return number;
}

// The private chat that last wrote to the bot, checked with getMe then getUpdates. Throws on any
// failure of either call or an answer of an unexpected shape.
std::optional<std::int64_t> bot_private_chat(const std::string& token) {
  // A token holds only these characters; anything else would reshape the method address.
  if (!telegram::matches_bot_token_pattern(token)) throw std::invalid_argument("bot token");
  // The getMe answer is not read: the call only has to succeed, so a rejected token throws here
  // before getUpdates.
  telegram::telegram_bot_call(token, "getMe");
  return last_private_chat_id(telegram::telegram_bot_call(token, "getUpdates"));
}

}  // namespace

ChatIdError::ChatIdError() : std::invalid_argument("chat_ids: not a whole number") {}

std::set<std::int64_t> parse_chat_ids(const std::vector<std::string>& values) {
  std::set<std::int64_t> ids;
  for (const std::string& value : values) {
    // Values beyond 64 bits are dropped silently, duplicates collapse in the set, and a non-number
    // throws ChatIdError out of the loop: {"5", " 5 ", "-100"} gives {-100, 5}.
    if (auto id = whole_number(value)) ids.insert(*id);
  }
  return ids;
}

void replace_group_selection(const std::set<std::int64_t>& chat_ids) {
  store::write_transaction([&](store::Connection& db) {
    // Clearing and setting in one transaction means a failure leaves the old selection whole; ids
    // with no row in chats change nothing.
    db.execute("UPDATE chats SET selected = 0");
    auto select = db.prepare("UPDATE chats SET selected = 1 WHERE chat_id = ?");
    for (std::int64_t id : chat_ids) {
      // Resetting before each bind lets one prepared statement serve every id.
      select.reset();
      select.bind(1, id).run();
    }
  });
}

std::optional<std::int64_t> last_private_chat_id(const nlohmann::json& updates_answer) {
  auto result = updates_answer.find("result");
  if (result == updates_answer.end() || !result->is_array()) {
    throw std::runtime_error("getUpdates: no result list");
  }
  std::optional<std::int64_t> last;
  for (const auto& update : *result) {
    // Updates that are not messages or whose chat is not private are skipped, while a private chat
    // without an integer id throws.
    if (!update.is_object()) continue;
    auto message = update.find("message");
    if (message == update.end() || !message->is_object()) continue;
    auto chat = message->find("chat");
    if (chat == message->end() || !chat->is_object()) continue;
    auto type = chat->find("type");
    if (type == chat->end() || *type != "private") continue;
    auto id = chat->find("id");
    if (id == chat->end() || !id->is_number_integer()) {
      throw std::runtime_error("getUpdates: private chat without an id");
    }
    // The last matching update wins, so private chats 11 then 22 give 22; with no private chat the
    // result is empty.
    last = id->get<std::int64_t>();
  }
  return last;
}

Notice update_groups(const std::string& keyword, const std::vector<std::string>& chat_ids,
                     bool ignore_accents) {
  std::string words = trimmed(keyword);
  // An empty keyword leaves the stored one in place, while the accent flag and the group selection
  // are always written.
  if (!words.empty()) store::set_setting(keys::KEYWORD, words);
  store::set_setting(keys::KEYWORD_IGNORE_ACCENTS, ignore_accents ? "1" : "0");
  replace_group_selection(parse_chat_ids(chat_ids));
  if (!words.empty()) return words_notice(GROUPS_UPDATED);
  // With no new keyword, the notice says whether the stored keyword remains or none is set.
  return words_notice(trimmed(store::get_setting(keys::KEYWORD)).empty()
                          ? GROUPS_UPDATED_NO_KEYWORDS
                          : GROUPS_UPDATED_KEYWORDS_KEPT);
}

Notice deselect_all_groups() {
  store::write_transaction(
      [](store::Connection& db) { db.execute("UPDATE chats SET selected = 0"); });
  return words_notice(GROUPS_DESELECTED);
}

Notice clear_all_keywords() {
  store::set_setting(keys::KEYWORD, "");
  return words_notice(KEYWORDS_CLEARED);
}

Notice update_settings(const SettingsForm& form, MonitorSupervisor& supervisor) {
  const std::string keyword = trimmed(form.keyword);
  const std::string token = trimmed(form.bot_token);
  // Checked before anything is written, so a form without a keyword saves nothing.
  if (keyword.empty()) return words_notice(KEYWORD_REQUIRED);
  store::set_setting(keys::KEYWORD, keyword);
  // When the form did not carry the group list, the current selection is kept.
  if (form.groups_included) replace_group_selection(parse_chat_ids(form.chat_ids));

  if (!token.empty()) {
    std::optional<std::int64_t> chat;
    try {
      // Every failure of the token check or either call gives the same notice; by then the keyword
      // and groups are already saved and the bot settings are untouched.
      chat = bot_private_chat(token);
    } catch (const std::exception&) {
      return words_notice(BOT_CHECK_FAILED);
    }
    // A valid token with no private chat in getUpdates is not stored.
    if (!chat) return words_notice(BOT_START_NEEDED);
    // Token and chat id are written in one transaction, so one is never stored without the other.
    store::write_transaction([&](store::Connection& db) {
      store::set_setting(db, keys::BOT_TOKEN.name, token);
      store::set_setting(db, keys::BOT_CHAT_ID.name, std::to_string(*chat));
    });
  }

  // Also reached without a token, which starts the monitor with whatever bot settings are already
  // stored.
  store::set_setting(keys::MONITOR_ENABLED, "1");
  supervisor.start_monitor();
  return words_notice(SETTINGS_SAVED);
}

}  // namespace tarvix::dashboard
