/*
 * Tests the monitor's keyword and message-text helpers: parsing a separated keyword list,
 * whole-word case-folded matching with accents significant or ignored, choosing the first matching
 * keyword of a list, sharing compiled matchers across threads, message links, splitting long
 * messages into numbered parts measured in UTF-16 units, and building alert, notification and
 * console texts. Matching is also checked against a brute-force reference built on ICU. Random
 * texts made of awkward pieces go through KeywordMatcher in two constructions and must give the
 * reference's index. Splitting has fixed cases plus a randomized check that the parts rejoin to
 * the message within the limit.
 */
#include "monitor/keywords.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <random>
#include <thread>

#include "common/utf8.h"

namespace tarvix::monitor {
namespace {

using Keywords = std::vector<std::string>;

// Runs of separators and surrounding white space produce no empty keywords. In the first call,
// ",," gives one split and the trailing ";" adds nothing.
TEST(ParseKeywords, SplitsAtSeparatorRunsTrimsAndKeepsOrder) {
  EXPECT_EQ(parse_keywords(" preço ; erro,,falha\n\n urgente ;"),
            (Keywords{"preço", "erro", "falha", "urgente"}));
  // Carriage returns, tabs and no-break spaces are white space; inner spaces and case stay.
  EXPECT_EQ(parse_keywords("\tPreço Alto\r\n\u00A0a-b\u00A0;a-b"),
            (Keywords{"Preço Alto", "a-b", "a-b"}));
  EXPECT_TRUE(parse_keywords("").empty());
  EXPECT_TRUE(parse_keywords(" ;,\n\r\n\t").empty());
  // An ill-formed byte becomes U+FFFD inside the keyword; it is neither dropped nor a reason to
  // reject the list.
  EXPECT_EQ(parse_keywords("x\xFF;y"), (Keywords{"x\uFFFD", "y"}));
}

struct MatchCase {
  std::string_view text;
  std::string_view keyword;
  bool match;
};

// A match needs the text edge or a non-word character on both sides of the keyword. Comparison is
// by case folding, with one code point against one.
constexpr std::array MATCH_CASES = {
    MatchCase{"O preço subiu", "preço", true},
    MatchCase{"PREÇO!", "preço", true},
    MatchCase{"preços por toda parte", "preço", false},
    MatchCase{"sobrepreço", "preço", false},
    MatchCase{"PREÇO_1 aberto", "preço", false},
    MatchCase{"preço2", "preço", false},
    MatchCase{"qual o preço?", "preço", true},
    MatchCase{"preço-alvo", "preço", true},
    MatchCase{"o #preço voltou", "#preço", true},
    MatchCase{"a#preço", "#preço", false},
    MatchCase{"Preço alto agora", "preço alto", true},
    // Every position is tried: a failed candidate does not hide a later one.
    MatchCase{"sobrepreço e preço", "preço", true},
    MatchCase{"aaa aa", "aa", true},
    MatchCase{"aaa", "aa", false},
    // Neighbours: underscore and digits are word characters; emoji, punctuation, combining marks
    // and line breaks are not.
    MatchCase{"_preço", "preço", false},
    MatchCase{"2preço", "preço", false},
    MatchCase{"🚨preço🚨", "preço", true},
    MatchCase{"(preço).", "preço", true},
    MatchCase{"cafe\u0301 quente", "cafe", true},
    MatchCase{"linha\npreço\nfim", "preço", true},
    MatchCase{"preço\nalto", "preço alto", false},
    MatchCase{"R$ 100 mil", "100", true},
    MatchCase{"R$ 1000", "100", false},
    MatchCase{"preço_alvo", "preço_alvo", true},
    // Phrases with inner punctuation, and keywords ending in punctuation.
    MatchCase{"meu e-mail caiu", "e-mail", true},
    MatchCase{"meu email caiu", "e-mail", false},
    MatchCase{"gosto de C++!", "c++", true},
    MatchCase{"c++11", "c++", false},
    MatchCase{"10,5% ao mês", "10,5%", true},
    // Other scripts and their case pairs; one code point never matches two.
    MatchCase{"ΛΟΓΟΣ ΤΕΛΟΣ", "λογος", true},
    MatchCase{"ПРИВЕТ, мир", "привет", true},
    MatchCase{"приветы", "привет", false},
    MatchCase{"価格 上昇", "価格", true},
    MatchCase{"価格上昇", "価格", false},
    MatchCase{"STRASSE", "straße", false},
    MatchCase{"STRAẞE", "straße", true},
    MatchCase{"5 \u212Am", "km", true},  // the Kelvin sign folds to "k"
    // Ill-formed bytes read as U+FFFD: never part of a word, never a letter they resemble.
    MatchCase{"pre\xC3o", "preço", false},
    MatchCase{"\xFFpreço\xC3", "preço", true},
    MatchCase{"preço", "", false},
    MatchCase{"", "preço", false},
};

TEST(ContainsKeyword, WholeWordCases) {
  for (const auto& c : MATCH_CASES) {
    // Labels any failure with its text/keyword pair, because the loop otherwise hides which row
    // failed.
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.keyword));
    EXPECT_EQ(contains_keyword(c.text, c.keyword), c.match);
  }
}

struct AccentCase {
  std::string_view text;
  std::string_view keyword;
  // when_significant is checked for both the default call and Accents::significant; when_ignored
  // is checked for Accents::ignored.
  bool when_significant;
  bool when_ignored;
};

// Accents ignored: marks vanish from keyword and text alike, precomposed or not; case, word
// boundaries and the one-to-one folding stay as with accents significant.
constexpr std::array ACCENT_CASES = {
    AccentCase{"promocao hoje", "promoção", false, true},
    AccentCase{"PROMOÇÃO!", "promocao", false, true},
    AccentCase{"promoção", "promoção", true, true},
    AccentCase{"promoc\u0327a\u0303o", "promoção", false, true},  // decomposed text
    AccentCase{"qual o preco?", "Preço", false, true},
    AccentCase{"precos", "preço", false, false},
    AccentCase{"sobrepreco", "preço", false, false},
    AccentCase{"preco2", "preço", false, false},
    AccentCase{"café quente", "cafe", false, true},
    AccentCase{"cafe\u0301 quente", "cafe", true, true},
    // A mark belongs to its letter: "cafés" is one word either way it is written.
    AccentCase{"cafe\u0301s", "cafe", true, false},
    AccentCase{"cafés", "cafe", false, false},
    AccentCase{"ação", "acao", false, true},
    AccentCase{"ΤΙΜΉ ΚΑΛΉ", "τιμη", false, true},
    AccentCase{"\u212Bngstr\u00F6m", "angstrom", false, true},  // Angstrom sign: A with ring
    // Hangul syllables and their jamo are canonically the same text.
    AccentCase{"\u1100\u1161\u1100\u1167\u11A8 정보", "가격", false, true},
    AccentCase{"가격 정보", "가격", true, true},
    AccentCase{"STRASSE", "straße", false, false},
    AccentCase{"pre\xC3o", "preço", false, false},
    // A keyword made only of marks is empty once they are gone.
    AccentCase{"a \u0301 b", "\u0301", true, false},
};

TEST(ContainsKeyword, AccentsSignificantOrIgnored) {
  for (const auto& c : ACCENT_CASES) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.keyword));
    // The call without a mode must behave exactly as Accents::significant.
    EXPECT_EQ(contains_keyword(c.text, c.keyword), c.when_significant);
    EXPECT_EQ(contains_keyword(c.text, c.keyword, Accents::significant), c.when_significant);
    EXPECT_EQ(contains_keyword(c.text, c.keyword, Accents::ignored), c.when_ignored);
  }
}

TEST(FindKeyword, IgnoringAccentsStillReportsTheKeywordAsConfigured) {
  EXPECT_EQ(find_keyword("PROMOCAO de verão", "frete; Promoção", Accents::ignored), "Promoção");
  // With the default mode the unaccented text matches neither keyword.
  EXPECT_EQ(find_keyword("PROMOCAO de verão", "frete; Promoção"), std::nullopt);
  // Keywords equal without accents: the first of the list wins.
  EXPECT_EQ(find_keyword("preco", "preço;preco", Accents::ignored), "preço");
  // The accent mode is part of what identifies a compiled matcher, so the same list in two modes
  // gives two matchers.
  EXPECT_NE(compiled_keywords("preço", Accents::ignored), compiled_keywords("preço"));
}

TEST(FindKeyword, ListOrderDecidesAndTheConfiguredFormIsReturned) {
  EXPECT_EQ(find_keyword("falha e erro", "erro; falha"), "erro");
  EXPECT_EQ(find_keyword("PREÇO e erro", "Preço;preço"), "Preço");
  // "sobrepreço" is not a whole-word match for "preço", so the later "falha" wins despite list
  // order.
  EXPECT_EQ(find_keyword("sobrepreço e falha", "preço,falha"), "falha");
  EXPECT_EQ(find_keyword("nada aqui", "erro;falha"), std::nullopt);
  EXPECT_EQ(find_keyword("erro", ""), std::nullopt);
  EXPECT_EQ(find_keyword("erro", " ;\n"), std::nullopt);
  EXPECT_EQ(find_keyword("", "erro"), std::nullopt);
}

TEST(CompiledKeywords, SameListTextSharesOneMatcherAcrossThreads) {
  // Pointer equality shows that the same list text returns one shared matcher.
  EXPECT_EQ(compiled_keywords("erro;falha"), compiled_keywords("erro;falha"));
  EXPECT_EQ(compiled_keywords("erro;falha")->keywords(), (Keywords{"erro", "falha"}));

  // More distinct lists than are kept, so threads also evict matchers others may hold.
  std::vector<std::thread> threads;
  // Atomic because all four threads increment it.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 300; ++i) {
        // n runs from 0 to 8, so nine lists. Each search must still return "kN" for "a kN b" even
        // when another thread has just evicted that list's matcher.
        const int n = (i + t) % 9;
        const std::string list = "k" + std::to_string(n) + ";x";
        if (find_keyword("a k" + std::to_string(n) + " b", list) != "k" + std::to_string(n)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// ---- Agreement with a plain reference ------------------------------------------------------

bool reference_is_word(char32_t c) {
  // Underscore, letters of every kind and all three number categories count as word characters.
  // Marks, punctuation, symbols and separators do not.
  if (c == U'_') return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_UPPERCASE_LETTER || category == U_LOWERCASE_LETTER ||
         category == U_TITLECASE_LETTER || category == U_MODIFIER_LETTER ||
         category == U_OTHER_LETTER || category == U_DECIMAL_DIGIT_NUMBER ||
         category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool same_folded(char32_t a, char32_t b) {
  // Simple one-to-one folding, so "ß" never equals "ss", while "ẞ" and "ß" fold alike.
  return u_foldCase(static_cast<UChar32>(a), U_FOLD_CASE_DEFAULT) ==
         u_foldCase(static_cast<UChar32>(b), U_FOLD_CASE_DEFAULT);
}

// Tries every position of the text in turn.
bool reference_contains(const std::u32string& text, const std::u32string& keyword) {
  // An empty keyword never matches. Lengths are in code points, so a keyword longer than the text
  // cannot match.
  if (keyword.empty() || keyword.size() > text.size()) return false;
  for (std::size_t start = 0; start + keyword.size() <= text.size(); ++start) {
    const std::size_t end = start + keyword.size();
    bool equal = true;
    for (std::size_t i = 0; i < keyword.size() && equal; ++i) {
      equal = same_folded(text[start + i], keyword[i]);
    }
    const bool free_before = start == 0 || !reference_is_word(text[start - 1]);
    const bool free_after = end == text.size() || !reference_is_word(text[end]);
    if (equal && free_before && free_after) return true;
  }
  return false;
}

// The whole text in canonical decomposition (ICU's normalizer, marks reordered), then without
// its non-spacing marks.
std::u32string without_marks(const std::u32string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                                   static_cast<std::int32_t>(text.size())),
                     status);
  std::u32string out;
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // Steps one or two UTF-16 units, depending on whether c lies above the Basic Multilingual
    // Plane.
    i += U16_LENGTH(c);
    if (u_charType(c) != U_NON_SPACING_MARK) out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::optional<std::size_t> reference_find(std::string_view text, const Keywords& keywords,
                                          Accents accents = Accents::significant) {
  // Text and every keyword get the same decoding and, when accents are ignored, the same mark
  // removal.
  const auto read = [accents](std::string_view utf8) {
    const std::u32string decoded = common::decode_utf8(utf8);
    return accents == Accents::ignored ? without_marks(decoded) : decoded;
  };
  const std::u32string decoded = read(text);
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    // Returns the first matching index in list order, as find_index must.
    if (reference_contains(decoded, read(keywords[i]))) return i;
  }
  return std::nullopt;
}

// Pieces that sit on every boundary: case pairs, one-to-two foldings, word and non-word
// neighbours, combining marks, emoji, line breaks and bytes that are not UTF-8 on their own.
constexpr std::array<std::string_view, 22> PIECES = {
    "a",  "A", "b",  "ab", "ß",  "ẞ",  "ss", "é",      "É",     "e\u0301", "_",
    "1",  " ", "-",  "\n", "😀", "ç",  "Ç",  "\u212A", "k",     "\xC3",    "\xA7",
};

// More pieces where accents are ignored: marks alone and after letters, a sign that decomposes
// to a letter and a mark, and a Hangul syllable with its jamo.
constexpr std::array<std::string_view, 30> ACCENT_PIECES = {
    "a",    "A",    "b",      "ab", "ß",       "ẞ",      "ss", "é",  "É",      "e\u0301",
    "_",    "1",    " ",      "-",  "\n",      "😀",      "ç",  "Ç",  "\u212A", "k",
    "\xC3", "\xA7", "\u0301", "ã",  "a\u0303", "\u212B", "å",  "가", "\u1100", "\u1161",
};

// N is deduced from the pieces argument, so the ACCENT_PIECES calls use all 30 pieces.
template <std::size_t N = PIECES.size()>
std::string random_text(std::mt19937& random, std::size_t max_pieces,
                        const std::array<std::string_view, N>& pieces = PIECES) {
  // The count starts at zero, so empty keywords and texts occur and must never match.
  std::uniform_int_distribution<std::size_t> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::string text;
  // Pieces are joined with no separator, so the lone bytes can meet neighbouring pieces and change
  // how they decode.
  for (std::size_t n = count(random); n > 0; --n) text += pieces[piece(random)];
  return text;
}

TEST(KeywordMatcher, AgreesWithThePlainReference) {
  // A fixed seed makes every one of the 20000 rounds reproducible.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> list_size(1, 6);
  for (int round = 0; round < 20000; ++round) {
    Keywords keywords;
    for (int n = list_size(random); n > 0; --n) keywords.push_back(random_text(random, 3));
    const std::string text = random_text(random, 30);
    const std::optional<std::size_t> expected = reference_find(text, keywords);

    const KeywordMatcher dense(keywords);
    // The two matchers differ only by the third constructor argument, 0; both must give the
    // reference's index.
    const KeywordMatcher sparse(keywords, Accents::significant, 0);
    // ASSERT stops at the first disagreement and prints the keyword list and the text that caused
    // it.
    ASSERT_EQ(dense.find_index(text), expected)
        << testing::PrintToString(keywords) << " in " << testing::PrintToString(text);
    ASSERT_EQ(sparse.find_index(text), expected)
        << testing::PrintToString(keywords) << " in " << testing::PrintToString(text);
  }
}

TEST(KeywordMatcher, IgnoringAccentsAgreesWithThePlainReference) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> list_size(1, 6);
  for (int round = 0; round < 20000; ++round) {
    Keywords keywords;
    for (int n = list_size(random); n > 0; --n) {
      keywords.push_back(random_text(random, 3, ACCENT_PIECES));
    }
    const std::string text = random_text(random, 30, ACCENT_PIECES);
    const std::optional<std::size_t> expected = reference_find(text, keywords, Accents::ignored);

    const KeywordMatcher dense(keywords, Accents::ignored);
    const KeywordMatcher sparse(keywords, Accents::ignored, 0);
    ASSERT_EQ(dense.find_index(text), expected)
        << testing::PrintToString(keywords) << " in " << testing::PrintToString(text);
    ASSERT_EQ(sparse.find_index(text), expected)
        << testing::PrintToString(keywords) << " in " << testing::PrintToString(text);
  }
}

// ---- Links ---------------------------------------------------------------------------------

TEST(TelegramMessageLink, UsernameThenChannelIdThenNone) {
  // A username wins over the chat id, and any leading '@' characters are stripped from it.
  EXPECT_EQ(telegram_message_link(-1001234567890, 42, "canal"), "https://t.me/canal/42");
  EXPECT_EQ(telegram_message_link(-1001234567890, 42, "@@canal"), "https://t.me/canal/42");
  // Without a usable username, an id in the -100 form links by the digits after that prefix. Other
  // negative ids and positive ids give no link.
  EXPECT_EQ(telegram_message_link(-1001234567890, 42), "https://t.me/c/1234567890/42");
  EXPECT_EQ(telegram_message_link(-1001234567890, 42, ""), "https://t.me/c/1234567890/42");
  EXPECT_EQ(telegram_message_link(-1001234567890, 42, "@"), "https://t.me/c/1234567890/42");
  EXPECT_EQ(telegram_message_link(-123456, 42), std::nullopt);
  EXPECT_EQ(telegram_message_link(-123456, 42, "grupo"), "https://t.me/grupo/42");
  EXPECT_EQ(telegram_message_link(777, 42), std::nullopt);
}

// ---- Splitting -----------------------------------------------------------------------------

std::string suffix(std::size_t i, std::size_t n) {
  // The numbering suffix that every part carries when a message splits into more than one part.
  return "\n\n[Parte " + std::to_string(i) + "/" + std::to_string(n) + "]";
}

// Length as Telegram counts it.
std::size_t utf16_length(const std::string& text) {
  std::size_t units = 0;
  // A code point above 0xFFFF takes two UTF-16 units.
  for (char32_t c : common::decode_utf8(text)) units += c > 0xFFFF ? 2 : 1;
  return units;
}

TEST(SplitTelegramMessage, CountsUtf16UnitsAsTelegramDoes) {
  // 3,000 emoji are 3,000 code points but 6,000 UTF-16 units, past Telegram's 4,096.
  std::string emoji;
  for (int i = 0; i < 3000; ++i) emoji += "😀";
  const Keywords parts = split_telegram_message(emoji);
  ASSERT_EQ(parts.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_LE(utf16_length(parts[i]), 4000u);
    // Removes each part's suffix so the pieces can be rejoined.
    joined += parts[i].substr(0, parts[i].size() - suffix(i + 1, 2).size());
  }
  EXPECT_EQ(joined, emoji);
  // Exactly at the limit in units stays whole; one unit more splits.
  const std::string at_limit = std::string(3998, 'a') + "😀";
  // 3998 units plus a two-unit emoji make exactly 4000, the default limit, so the message stays
  // whole.
  EXPECT_EQ(split_telegram_message(at_limit), Keywords{at_limit});
  EXPECT_EQ(split_telegram_message(at_limit + "a").size(), 2u);
}

TEST(SplitTelegramMessage, MessageWithinTheLimitComesBackAlone) {
  const std::string at_limit(4000, 'a');
  EXPECT_EQ(split_telegram_message(at_limit), Keywords{at_limit});
  EXPECT_EQ(split_telegram_message(at_limit + "a").size(), 2u);

  std::string accented;  // 4000 code points, 8000 bytes
  for (int i = 0; i < 4000; ++i) accented += "ç";
  // Each "ç" is one unit, so 4000 units fit even though they take 8000 bytes.
  EXPECT_EQ(split_telegram_message(accented), Keywords{accented});

  EXPECT_EQ(split_telegram_message("curta", 5), Keywords{"curta"});
  // Even an empty message at limit 0 returns one part.
  EXPECT_EQ(split_telegram_message("", 0), Keywords{""});
}

TEST(SplitTelegramMessage, WordsAtLimitTwenty) {
  // With six parts the suffix "\n\n[Parte i/6]" takes 13 units, leaving 7 of the 20. The window
  // "abcd ef" breaks after its space, which gives "abcd ".
  EXPECT_EQ(split_telegram_message("abcd efgh ijkl mnop qrst uvwx", 20),
            (Keywords{"abcd " + suffix(1, 6), "efgh " + suffix(2, 6), "ijkl " + suffix(3, 6),
                      "mnop " + suffix(4, 6), "qrst " + suffix(5, 6), "uvwx" + suffix(6, 6)}));
}

TEST(SplitTelegramMessage, HardCutsGrowThePartCountUntilItHolds) {
  const std::string letters(64, 'x');
  const Keywords parts = split_telegram_message(letters, 20);
  // The suffix width depends on the part count. Up to 9 parts it is 13, leaving 7, and 64
  // characters would need 10 parts. With a two-digit count the widest suffix, "[Parte 10/13]" plus
  // two line feeds, is 15. That leaves 5, and 64/5 rounds up to 13 parts.
  ASSERT_EQ(parts.size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(parts[i], std::string(i < 12 ? 5 : 4, 'x') + suffix(i + 1, 13));
  }
  // Part 9 has a one-digit index, so it is one unit shorter than part 10.
  EXPECT_EQ(parts[8].size(), 19u);
  EXPECT_EQ(parts[9].size(), 20u);
}

TEST(SplitTelegramMessage, BreaksAtTheLaterOfLineFeedAndSpace) {
  // Windows of 7: "ab\ncd e" ends after the space, "efgh\nij" after the line feed, "ijklmno"
  // has neither and is cut hard.
  const Keywords parts = split_telegram_message("ab\ncd efgh\nijklmnopqrs", 20);
  // Four parts give a 13-unit suffix, leaving windows of 7.
  EXPECT_EQ(parts, (Keywords{"ab\ncd " + suffix(1, 4), "efgh\n" + suffix(2, 4),
                             "ijklmno" + suffix(3, 4), "pqrs" + suffix(4, 4)}));
  // A break at the window's first character gives a piece of that character alone.
  EXPECT_EQ(split_telegram_message(" abcdefghijklmnopqrstu", 20)[0], " " + suffix(1, 4));
}

TEST(SplitTelegramMessage, FailsWhenTheLimitCannotHoldTheNumbering) {
  try {
    split_telegram_message(std::string(20, 'a'), 19);
    FAIL() << "no error";
  } catch (const MessageSplitError& error) {
    EXPECT_STREQ(error.what(), "O limite é pequeno demais para numerar as partes.");
  }
  // 40000 hard-cut characters at limit 20 need 10000 or more parts, whose suffix alone is 21.
  EXPECT_THROW(split_telegram_message(std::string(40000, 'a'), 20), MessageSplitError);
  // The same error must also be catchable as std::invalid_argument.
  EXPECT_THROW(split_telegram_message(std::string(40000, 'a'), 20), std::invalid_argument);
}

TEST(SplitTelegramMessage, PartsJoinToTheMessageAndKeepTheLimit) {
  constexpr std::array<std::string_view, 6> pieces = {"a", "ção", "😀", " ", "\n", "palavra"};
  std::mt19937 random(4000);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 400);
  std::uniform_int_distribution<std::size_t> limit_of(20, 80);
  for (int round = 0; round < 2000; ++round) {
    std::string message;
    // Pieces mix one-unit, multi-byte, two-unit and break characters, so cuts land next to every
    // kind.
    for (std::size_t n = length(random); n > 0; --n) message += pieces[piece(random)];
    const std::size_t limit = limit_of(random);
    const Keywords parts = split_telegram_message(message, limit);

    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      ASSERT_LE(utf16_length(parts[i]), limit);
      // A single part has no suffix, so it must equal the whole message.
      if (parts.size() == 1) {
        joined = parts[0];
        break;
      }
      const std::string tail = suffix(i + 1, parts.size());
      ASSERT_TRUE(parts[i].ends_with(tail)) << parts[i];
      // Every numbered part carries some text besides its suffix.
      ASSERT_GT(parts[i].size(), tail.size());
      joined += parts[i].substr(0, parts[i].size() - tail.size());
    }
    ASSERT_EQ(joined, message);
  }
}

// ---- Alert texts ---------------------------------------------------------------------------

TEST(AlertText, LinesWithAndWithoutLink) {
  // Title with the upper-cased keyword, then group, author, a blank line, the text, a blank line
  // and the link line.
  EXPECT_EQ(alert_text("preço", "Ofertas", "Ana Lima", "O preço\ncaiu", "https://t.me/of/7"),
            "🚨 PREÇO detectado\nGrupo: Ofertas\nAutor: Ana Lima\n\nO preço\ncaiu\n\n"
            "🔗 Abrir mensagem: https://t.me/of/7");
  const std::string without = alert_text("erro", "G", "A", "t", std::nullopt);
  EXPECT_TRUE(without.ends_with("\n\nLink direto indisponível para este tipo de grupo."));
  // An empty link is treated like no link.
  EXPECT_EQ(alert_text("erro", "G", "A", "t", ""), without);
}

TEST(AlertText, KeywordUpperCasedByFullRulesOrFallback) {
  // Full upper-casing can lengthen text: "ß" becomes "SS". An empty keyword shows as "BUG".
  EXPECT_EQ(alert_keyword("straße"), "STRASSE");
  EXPECT_EQ(alert_keyword("preço alto"), "PREÇO ALTO");
  EXPECT_EQ(alert_keyword(""), "BUG");
  EXPECT_EQ(notification_title("falha"), "FALHA detectado");
  EXPECT_TRUE(alert_text("", "G", "A", "t", std::nullopt).starts_with("🚨 BUG detectado\n"));
}

TEST(AlertText, NotificationAndConsoleCutTheTextInCodePoints) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "é";
  const std::string first_100 = common::utf8_prefix(text, 100);
  // The body is the author, ": " and the first 180 code points of the text. The console line keeps
  // 100 and starts with the mode and the seconds.
  EXPECT_EQ(notification_body("Ana", text), "Ana: " + common::utf8_prefix(text, 180));
  EXPECT_EQ(notification_body("Ana", "oi"), "Ana: oi");
  EXPECT_EQ(console_line("partial", 3, "Ana", text), "🚨 Alerta partial em 3s — Ana: " + first_100);
  // Ill-formed input never reaches the output as such.
  EXPECT_EQ(notification_body("A\xFF", "b"), "A\uFFFD: b");
}

}  // namespace
}  // namespace tarvix::monitor
