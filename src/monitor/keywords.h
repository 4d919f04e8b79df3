// Keyword matching and the texts of an alert: pure rules, no input or output.
//
// Every length, position and cut counts Unicode code points. Text may hold ill-formed UTF-8; it is
// read with U+FFFD in place of the bad bytes (common/utf8.h), so it never matches by accident, and
// every text produced here is well-formed UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::monitor {

// The longest text one Telegram message carries, in UTF-16 code units as Telegram counts them
// (its own limit is 4096); every alert is split with it.
inline constexpr std::size_t TELEGRAM_MESSAGE_LIMIT = 4000;

// The keyword shown for an occurrence that carries none.
inline constexpr std::string_view FALLBACK_KEYWORD = "BUG";

// A split that cannot be numbered within its limit. The message is finished Portuguese text.
class MessageSplitError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The entries of a keyword list text: separated by runs of ";", "," and line feeds, trimmed of
// Unicode white space, empty entries dropped, order and duplicates kept.
std::vector<std::string> parse_keywords(std::string_view list_text);

// Whether accents tell keywords apart. With Accents::ignored, keyword and text are both read as
// their canonical decomposition without non-spacing marks (general category Mn), so "promocao"
// and "promoção" match each other whichever way the text encodes its accents.
enum class Accents { significant, ignored };

// A keyword list compiled for matching many texts. A keyword occurs in a text when, at some
// position, the text's characters equal the keyword's under simple case folding (one code point to
// one) and neither the character before nor the one after that stretch is a word character ("_",
// a letter or a number by Unicode general category); the ends of the text count as non-word.
// When accents are ignored, the same rule applies to the text as read without its marks: a mark
// belongs to the letter before it, so "cafe" does not occur in "cafe\u0301s" ("cafés").
//
// All keywords are searched at once with an automaton over folded code points, so a search costs
// time in proportion to the text's length whatever the number of keywords. Immutable once built:
// one instance may be shared by any number of threads.
class KeywordMatcher {
 public:
  // Above this many entries the transition table is not built in full; the search then follows
  // failure links instead, which is slower by a small factor but keeps memory in proportion to the
  // total length of the keywords.
  static constexpr std::size_t DEFAULT_DENSE_TABLE_LIMIT = std::size_t{1} << 22;

  explicit KeywordMatcher(std::vector<std::string> keywords, Accents accents = Accents::significant,
                          std::size_t dense_table_limit = DEFAULT_DENSE_TABLE_LIMIT);
  ~KeywordMatcher();
  KeywordMatcher(KeywordMatcher&&) noexcept;
  KeywordMatcher& operator=(KeywordMatcher&&) noexcept;

  const std::vector<std::string>& keywords() const { return keywords_; }

  // The index in keywords() of the first keyword, in list order, that occurs in `text`.
  std::optional<std::size_t> find_index(std::string_view text) const;

  // That keyword as configured.
  std::optional<std::string> find(std::string_view text) const;

 private:
  class Automaton;

  std::vector<std::string> keywords_;
  std::unique_ptr<const Automaton> automaton_;
};

// The compiled form of a keyword list text. Compilation is done once per distinct list text and
// accent rule: the last few are kept and shared, so calling this for every message with the same
// settings is cheap. Safe to call from any thread.
std::shared_ptr<const KeywordMatcher> compiled_keywords(std::string_view list_text,
                                                        Accents accents = Accents::significant);

// True when `keyword`, taken literally (not parsed as a list), occurs in `text` as a whole word.
// An empty keyword never occurs.
bool contains_keyword(std::string_view text, std::string_view keyword,
                      Accents accents = Accents::significant);

// The first keyword of the list, in list order, that `text` contains, as configured; nothing for
// an empty list or an empty text.
std::optional<std::string> find_keyword(std::string_view text, std::string_view keyword_list,
                                        Accents accents = Accents::significant);

// The public link to a message: by the username when the chat has one (leading "@" removed), by the
// channel id for a marked id written "-100…", and none otherwise (basic groups).
std::optional<std::string> telegram_message_link(
    std::int64_t chat_id, std::int64_t message_id,
    std::optional<std::string_view> username = std::nullopt);

// Splits a message into parts of at most `limit` UTF-16 code units each (a character outside the
// Basic Multilingual Plane, such as most emoji, counts two), never cutting a character. A message
// within the limit comes back alone and without a suffix. Otherwise every part ends with
// "\n\n[Parte i/n]" and the parts, without their suffixes, join to the message; cuts fall after the
// last line feed or space of a part's window when it has one. Throws MessageSplitError when the
// limit is below 20 or too small to number the parts of this message.
std::vector<std::string> split_telegram_message(std::string_view message,
                                                std::size_t limit = TELEGRAM_MESSAGE_LIMIT);

// The keyword as alerts show it: upper case by the full Unicode rules ("ß" becomes "SS"), and
// FALLBACK_KEYWORD for an empty keyword.
std::string alert_keyword(std::string_view keyword);

// The alert sent to the bot and to Saved Messages. An absent or empty link gives the line saying
// that this kind of group has no direct link.
std::string alert_text(std::string_view keyword, std::string_view chat_name,
                       std::string_view sender, std::string_view text,
                       std::optional<std::string_view> link);

std::string notification_title(std::string_view keyword);

// The sender and the first 180 code points of the message.
std::string notification_body(std::string_view sender, std::string_view text);

// The console line written when the delivery of a hit has finished: the delivery status
// ("delivered", "partial" or "failed"), the delay in whole seconds, the sender and the first 100
// code points of the message.
std::string console_line(std::string_view delivery_status, std::int64_t delay_seconds,
                         std::string_view sender, std::string_view text);

}  // namespace tarvix::monitor
