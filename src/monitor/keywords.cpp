#include "monitor/keywords.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/utf8.h"
#include "tarvix/build_settings.h"

namespace tarvix::monitor {
namespace {

constexpr std::size_t NO_KEYWORD = std::numeric_limits<std::size_t>::max();
constexpr std::size_t NOTIFICATION_BODY_LENGTH = 180;
constexpr std::size_t CONSOLE_TEXT_LENGTH = 100;
constexpr std::size_t MINIMUM_SPLIT_LIMIT = 20;
constexpr std::size_t COMPILED_LISTS_KEPT = 4;

bool is_word_character(char32_t code_point) {
  if (code_point == U'_') return true;
  switch (u_charType(static_cast<UChar32>(code_point))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Simple case folding: always one code point to one, so positions in the folded text are
// positions in the text.
char32_t fold(char32_t code_point) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(code_point), U_FOLD_CASE_DEFAULT));
}

bool is_white_space(char32_t code_point) {
  return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::u32string_view trim(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_list_separator(char c) { return c == ';' || c == ',' || c == '\n'; }

}  // namespace

std::vector<std::string> parse_keywords(std::string_view list_text) {
  // The separators are ASCII, so they never occur inside a multi-byte sequence.
  std::vector<std::string> keywords;
  std::size_t start = 0;
  while (start <= list_text.size()) {
    std::size_t end = start;
    while (end < list_text.size() && !is_list_separator(list_text[end])) ++end;
    const std::u32string piece = common::decode_utf8(list_text.substr(start, end - start));
    const std::u32string_view trimmed = trim(piece);
    if (!trimmed.empty()) keywords.push_back(common::encode_utf8(trimmed));
    start = end + 1;
  }
  return keywords;
}

// ---- KeywordMatcher -------------------------------------------------------------------------

namespace {

// Folding and word class of the code points below U+0800 (ASCII and the two-byte range of UTF-8:
// Latin, Greek, Cyrillic, Hebrew, Arabic…), looked up once for all matchers because messages are
// mostly made of them.
constexpr char32_t SMALL_RANGE = 0x800;

struct SmallCharacter {
  char32_t folded;
  bool word;
};

const std::vector<SmallCharacter>& small_characters() {
  static const std::vector<SmallCharacter> table = [] {
    std::vector<SmallCharacter> characters(SMALL_RANGE);
    for (char32_t c = 0; c < SMALL_RANGE; ++c) characters[c] = {fold(c), is_word_character(c)};
    return characters;
  }();
  return table;
}

// Calls emit(folded, word) for every piece of the code point's canonical decomposition that is
// not a non-spacing mark: none for a mark, one for "ç" ("c"), three for a Hangul syllable with a
// final consonant.
template <typename Emit>
bool for_each_bare_piece(char32_t code_point, Emit&& emit) {
  static const icu::Normalizer2* const nfd = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
  }();
  const auto piece = [&](char32_t c) {
    if (u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK) return true;
    return emit(fold(c), is_word_character(c));
  };
  icu::UnicodeString decomposition;
  if (nfd == nullptr || !nfd->getDecomposition(static_cast<UChar32>(code_point), decomposition)) {
    return piece(code_point);
  }
  for (std::int32_t i = 0; i < decomposition.length();) {
    const UChar32 c = decomposition.char32At(i);
    i += U16_LENGTH(c);
    if (!piece(static_cast<char32_t>(c))) return false;
  }
  return true;
}

// The code points below SMALL_RANGE read without marks: a mark has no piece, most characters one
// (folded), and the few with more than one are read through for_each_bare_piece.
struct BareCharacter {
  char32_t folded;
  bool word;
  std::uint8_t pieces;  // 0, 1, or 2 for "more than one"
};

const std::vector<BareCharacter>& bare_small_characters() {
  static const std::vector<BareCharacter> table = [] {
    std::vector<BareCharacter> characters(SMALL_RANGE);
    for (char32_t c = 0; c < SMALL_RANGE; ++c) {
      BareCharacter& entry = characters[c];
      entry = {0, false, 0};
      for_each_bare_piece(c, [&](char32_t folded, bool word) {
        if (entry.pieces == 0) {
          entry = {folded, word, 1};
        } else {
          entry.pieces = 2;
        }
        return true;
      });
    }
    return characters;
  }();
  return table;
}

// The folded code points of a keyword as the automaton compares them.
std::u32string comparable(std::string_view keyword, Accents accents) {
  const std::u32string code_points = common::decode_utf8(keyword);
  std::u32string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    if (accents == Accents::significant) {
      out.push_back(fold(c));
    } else {
      for_each_bare_piece(c, [&](char32_t folded, bool) {
        out.push_back(folded);
        return true;
      });
    }
  }
  return out;
}

}  // namespace

// An Aho-Corasick automaton over classes of folded code points. Folded code points that occur in
// some keyword get classes 1…class_count_-1; every other character is class 0, after which no
// keyword can be under way. A character is read as a symbol: its class shifted left by one, with
// the low bit set for a word character.
//
// Trie states are numbered from the root, 0. For each: the smallest index of a keyword ending
// there (-1 for none), its length in code points, and the next state on its failure chain at
// which a keyword ends (0 for none). Transitions are either a full table or, above the size limit,
// the trie's own edges with failure links.
class KeywordMatcher::Automaton {
 public:
  Automaton(const std::vector<std::string>& keywords, Accents accents,
            std::size_t dense_table_limit);
  std::optional<std::size_t> find_index(std::string_view text) const;

 private:
  struct DenseWalk;
  struct SparseWalk;
  struct Symbols;
  struct BareSymbols;

  void assign_classes(const std::vector<std::u32string>& folded);
  void build_trie(const std::vector<std::u32string>& folded);
  std::vector<std::uint32_t> link_failures();
  void build_dense_table(const std::vector<std::uint32_t>& breadth_first);

  std::uint32_t folded_class(char32_t folded) const;
  std::uint32_t symbol(std::string_view text, std::size_t& offset,
                       const std::vector<SmallCharacter>& small) const;
  std::uint32_t sparse_step(std::uint32_t state, std::uint32_t symbol_class) const;
  template <typename Read, typename Walk>
  std::optional<std::size_t> scan(std::string_view text, Walk walk) const;
  template <typename Walk>
  std::optional<std::size_t> scan(std::string_view text, Walk walk) const;
  std::size_t first_keyword_ending(std::uint32_t state, std::size_t end,
                                   const std::vector<std::uint8_t>& word, std::size_t best) const;

  Accents accents_;
  std::array<std::uint32_t, 128> ascii_symbol_{};  // by the unfolded ASCII character
  std::vector<std::uint32_t> small_class_;         // by the folded character below SMALL_RANGE
  std::unordered_map<char32_t, std::uint32_t> other_class_;  // by any other folded character
  std::uint32_t class_count_ = 1;

  std::vector<std::int32_t> keyword_at_;
  std::vector<std::uint32_t> depth_;
  std::vector<std::uint32_t> output_link_;

  // Full table: the entry for (state, class) at state × class_count_ + class holds the target's
  // row start shifted left by one, with the low bit set when a keyword ends at the target or on
  // its failure chain. The search thus needs neither a multiplication nor a look-up per character.
  std::vector<std::uint32_t> dense_;

  // Edges sorted by class, per state from child_begin_[s] to child_begin_[s + 1]; the root's
  // transitions in full.
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> child_begin_;
  std::vector<std::uint32_t> child_class_;
  std::vector<std::uint32_t> child_target_;
  std::vector<std::uint32_t> root_row_;
};

KeywordMatcher::Automaton::Automaton(const std::vector<std::string>& keywords, Accents accents,
                                     std::size_t dense_table_limit)
    : accents_(accents) {
  std::vector<std::u32string> folded;
  folded.reserve(keywords.size());
  for (const std::string& keyword : keywords) folded.push_back(comparable(keyword, accents));
  assign_classes(folded);
  build_trie(folded);
  const std::vector<std::uint32_t> breadth_first = link_failures();
  // The shifted row starts of the full table must fit in 32 bits.
  const std::size_t entries = keyword_at_.size() * class_count_;
  if (entries <= std::min<std::size_t>(dense_table_limit, 0x7FFFFFFF)) {
    build_dense_table(breadth_first);
  }
}

void KeywordMatcher::Automaton::assign_classes(const std::vector<std::u32string>& folded) {
  small_class_.assign(SMALL_RANGE, 0);
  for (const std::u32string& keyword : folded) {
    for (char32_t c : keyword) {
      if (c < SMALL_RANGE) {
        if (small_class_[c] == 0) small_class_[c] = class_count_++;
      } else if (other_class_.emplace(c, class_count_).second) {
        ++class_count_;
      }
    }
  }
  const std::vector<SmallCharacter>& small = small_characters();
  for (char32_t c = 0; c < 128; ++c) {
    ascii_symbol_[c] = folded_class(small[c].folded) << 1 | (small[c].word ? 1 : 0);
  }
}

void KeywordMatcher::Automaton::build_trie(const std::vector<std::u32string>& folded) {
  // Edges per state while building: (class, target), unsorted.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> edges(1);
  keyword_at_.assign(1, -1);
  depth_.assign(1, 0);
  for (std::size_t index = 0; index < folded.size(); ++index) {
    if (folded[index].empty()) continue;  // an empty keyword never occurs
    std::uint32_t state = 0;
    for (char32_t c : folded[index]) {
      const std::uint32_t symbol_class = folded_class(c);
      auto& out = edges[state];
      auto edge = std::find_if(out.begin(), out.end(),
                               [&](const auto& e) { return e.first == symbol_class; });
      if (edge != out.end()) {
        state = edge->second;
        continue;
      }
      const auto next = static_cast<std::uint32_t>(edges.size());
      out.emplace_back(symbol_class, next);
      edges.emplace_back();
      keyword_at_.push_back(-1);
      depth_.push_back(depth_[state] + 1);
      state = next;
    }
    // Of keywords identical after folding, the first in the list is the one reported.
    if (keyword_at_[state] < 0) keyword_at_[state] = static_cast<std::int32_t>(index);
  }

  child_begin_.assign(1, 0);
  for (auto& out : edges) {
    std::sort(out.begin(), out.end());
    for (const auto& [symbol_class, target] : out) {
      child_class_.push_back(symbol_class);
      child_target_.push_back(target);
    }
    child_begin_.push_back(static_cast<std::uint32_t>(child_class_.size()));
  }
  root_row_.assign(class_count_, 0);
  for (const auto& [symbol_class, target] : edges[0]) root_row_[symbol_class] = target;
}

std::vector<std::uint32_t> KeywordMatcher::Automaton::link_failures() {
  // Breadth first, so that a state's failure target (always shallower) is linked before it.
  fail_.assign(keyword_at_.size(), 0);
  output_link_.assign(keyword_at_.size(), 0);
  std::vector<std::uint32_t> order{0};
  for (std::size_t next = 0; next < order.size(); ++next) {
    const std::uint32_t state = order[next];
    for (std::uint32_t i = child_begin_[state]; i < child_begin_[state + 1]; ++i) {
      const std::uint32_t child = child_target_[i];
      const std::uint32_t target = state == 0 ? 0 : sparse_step(fail_[state], child_class_[i]);
      fail_[child] = target;
      output_link_[child] = keyword_at_[target] >= 0 ? target : output_link_[target];
      order.push_back(child);
    }
  }
  return order;
}

void KeywordMatcher::Automaton::build_dense_table(const std::vector<std::uint32_t>& breadth_first) {
  const auto entry = [&](std::uint32_t target) {
    const bool output = keyword_at_[target] >= 0 || output_link_[target] != 0;
    return (target * class_count_) << 1 | (output ? 1 : 0);
  };
  dense_.assign(keyword_at_.size() * class_count_, 0);
  for (std::uint32_t c = 0; c < class_count_; ++c) dense_[c] = entry(root_row_[c]);
  for (std::uint32_t state : breadth_first) {
    if (state == 0) continue;
    const auto row = dense_.begin() + std::ptrdiff_t{state} * class_count_;
    const auto fallback = dense_.begin() + std::ptrdiff_t{fail_[state]} * class_count_;
    std::copy(fallback, fallback + class_count_, row);
    for (std::uint32_t i = child_begin_[state]; i < child_begin_[state + 1]; ++i) {
      row[child_class_[i]] = entry(child_target_[i]);
    }
  }
}

std::uint32_t KeywordMatcher::Automaton::folded_class(char32_t folded) const {
  if (folded < SMALL_RANGE) return small_class_[folded];
  const auto found = other_class_.find(folded);
  return found == other_class_.end() ? 0 : found->second;
}

inline std::uint32_t KeywordMatcher::Automaton::symbol(
    std::string_view text, std::size_t& offset, const std::vector<SmallCharacter>& small) const {
  const auto byte = static_cast<unsigned char>(text[offset]);
  if (byte < 0x80) {
    ++offset;
    return ascii_symbol_[byte];
  }
  const char32_t code_point = common::next_code_point(text, offset);
  // Folding may lead out of a range (the Kelvin sign folds to "k"), so the folded character is
  // classed on its own.
  if (code_point < SMALL_RANGE) {
    const SmallCharacter character = small[code_point];
    return folded_class(character.folded) << 1 | (character.word ? 1 : 0);
  }
  return folded_class(fold(code_point)) << 1 | (is_word_character(code_point) ? 1 : 0);
}

std::uint32_t KeywordMatcher::Automaton::sparse_step(std::uint32_t state,
                                                     std::uint32_t symbol_class) const {
  for (;;) {
    if (state == 0) return root_row_[symbol_class];
    const auto begin = child_class_.begin() + child_begin_[state];
    const auto end = child_class_.begin() + child_begin_[state + 1];
    const auto found = std::lower_bound(begin, end, symbol_class);
    if (found != end && *found == symbol_class) {
      return child_target_[static_cast<std::size_t>(found - child_class_.begin())];
    }
    state = fail_[state];
  }
}

// Readers of the text's symbols: feed(text, offset, take) reads the code point at `offset`, moves
// past it and passes take() the symbols it stands for, stopping early (false) when take() asks to.
// Symbols reads one symbol per code point; BareSymbols reads the code point without its marks,
// which may be no symbol or several. ASCII has neither marks nor decompositions.
struct KeywordMatcher::Automaton::Symbols {
  template <typename Take>
  static bool feed(const Automaton& automaton, std::string_view text, std::size_t& offset,
                   Take&& take) {
    return take(automaton.symbol(text, offset, small_characters()));
  }
};

struct KeywordMatcher::Automaton::BareSymbols {
  template <typename Take>
  static bool feed(const Automaton& automaton, std::string_view text, std::size_t& offset,
                   Take&& take) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
      ++offset;
      return take(automaton.ascii_symbol_[byte]);
    }
    const char32_t code_point = common::next_code_point(text, offset);
    if (code_point < SMALL_RANGE) {
      const BareCharacter& character = bare_small_characters()[code_point];
      if (character.pieces == 0) return true;
      if (character.pieces == 1) {
        return take(automaton.folded_class(character.folded) << 1 | (character.word ? 1 : 0));
      }
    }
    return for_each_bare_piece(code_point, [&](char32_t folded, bool word) {
      return take(automaton.folded_class(folded) << 1 | (word ? 1 : 0));
    });
  }
};

// A position in the automaton as each kind of transition table tracks it.
struct KeywordMatcher::Automaton::DenseWalk {
  const Automaton& automaton;
  std::uint32_t entry = 0;

  void step(std::uint32_t symbol_class) { entry = automaton.dense_[(entry >> 1) + symbol_class]; }
  bool at_output() const { return (entry & 1) != 0; }
  std::uint32_t state() const { return (entry >> 1) / automaton.class_count_; }
};

struct KeywordMatcher::Automaton::SparseWalk {
  const Automaton& automaton;
  std::uint32_t current = 0;

  void step(std::uint32_t symbol_class) { current = automaton.sparse_step(current, symbol_class); }
  bool at_output() const {
    return automaton.keyword_at_[current] >= 0 || automaton.output_link_[current] != 0;
  }
  std::uint32_t state() const { return current; }
};

std::optional<std::size_t> KeywordMatcher::Automaton::find_index(std::string_view text) const {
  if (text.empty() || keyword_at_.size() <= 1) return std::nullopt;
  if (!dense_.empty()) return scan(text, DenseWalk{*this});
  return scan(text, SparseWalk{*this});
}

template <typename Walk>
std::optional<std::size_t> KeywordMatcher::Automaton::scan(std::string_view text, Walk walk) const {
  if (accents_ == Accents::ignored) return scan<BareSymbols>(text, walk);
  return scan<Symbols>(text, walk);
}

template <typename Read, typename Walk>
std::optional<std::size_t> KeywordMatcher::Automaton::scan(std::string_view text, Walk walk) const {
  // Per symbol read so far. A code point gives at most as many symbols as it has bytes but for
  // a few decompositions outside every common script, so the size is checked, not assumed.
  std::vector<std::uint8_t> word(text.size());
  std::size_t best = NO_KEYWORD;
  std::size_t count = 0;
  const auto take = [&](std::uint32_t next) {
    const bool next_is_word = (next & 1) != 0;
    // Keywords that ended just before this character are settled once their right neighbour is
    // known to be a non-word character.
    if (!next_is_word && walk.at_output()) {
      best = first_keyword_ending(walk.state(), count, word, best);
      if (best == 0) return false;
    }
    if (count == word.size()) word.resize(2 * count);
    word[count++] = next_is_word;
    walk.step(next >> 1);
    return true;
  };
  for (std::size_t offset = 0; offset < text.size();) {
    if (!Read::feed(*this, text, offset, take)) return 0;
  }
  if (walk.at_output()) best = first_keyword_ending(walk.state(), count, word, best);
  if (best == NO_KEYWORD) return std::nullopt;
  return best;
}

std::size_t KeywordMatcher::Automaton::first_keyword_ending(std::uint32_t state, std::size_t end,
                                                            const std::vector<std::uint8_t>& word,
                                                            std::size_t best) const {
  // Every keyword ending at `end` sits on the output chain of the state reached there; the
  // character before its start must not be a word character.
  for (std::uint32_t s = keyword_at_[state] >= 0 ? state : output_link_[state]; s != 0;
       s = output_link_[s]) {
    const auto index = static_cast<std::size_t>(keyword_at_[s]);
    const std::size_t start = end - depth_[s];
    if (index < best && (start == 0 || !word[start - 1])) best = index;
  }
  return best;
}

KeywordMatcher::KeywordMatcher(std::vector<std::string> keywords, Accents accents,
                               std::size_t dense_table_limit)
    : keywords_(std::move(keywords)),
      automaton_(std::make_unique<const Automaton>(keywords_, accents, dense_table_limit)) {}

KeywordMatcher::~KeywordMatcher() = default;
KeywordMatcher::KeywordMatcher(KeywordMatcher&&) noexcept = default;
KeywordMatcher& KeywordMatcher::operator=(KeywordMatcher&&) noexcept = default;

std::optional<std::size_t> KeywordMatcher::find_index(std::string_view text) const {
  return automaton_->find_index(text);
}

std::optional<std::string> KeywordMatcher::find(std::string_view text) const {
  const std::optional<std::size_t> index = find_index(text);
  if (!index) return std::nullopt;
  return keywords_[*index];
}

// ---- Lists and single keywords --------------------------------------------------------------

std::shared_ptr<const KeywordMatcher> compiled_keywords(std::string_view list_text,
                                                        Accents accents) {
  // Most recently used first. The monitor reads the list for every message, and it rarely changes.
  struct Compiled {
    std::string list_text;
    Accents accents;
    std::shared_ptr<const KeywordMatcher> matcher;
  };
  static std::mutex mutex;
  static std::deque<Compiled> recent;
  {
    const std::lock_guard lock(mutex);
    const auto found = std::find_if(recent.begin(), recent.end(), [&](const Compiled& entry) {
      return entry.accents == accents && entry.list_text == list_text;
    });
    if (found != recent.end()) {
      auto entry = std::move(*found);
      recent.erase(found);
      recent.push_front(std::move(entry));
      return recent.front().matcher;
    }
  }
  // Compiled outside the lock: a large list takes a while, and other lists need not wait.
  auto matcher = std::make_shared<const KeywordMatcher>(parse_keywords(list_text), accents);
  const std::lock_guard lock(mutex);
  recent.push_front(Compiled{std::string(list_text), accents, matcher});
  if (recent.size() > COMPILED_LISTS_KEPT) recent.pop_back();
  return matcher;
}

bool contains_keyword(std::string_view text, std::string_view keyword, Accents accents) {
  return KeywordMatcher({std::string(keyword)}, accents).find_index(text).has_value();
}

std::optional<std::string> find_keyword(std::string_view text, std::string_view keyword_list,
                                        Accents accents) {
  if (text.empty()) return std::nullopt;
  return compiled_keywords(keyword_list, accents)->find(text);
}

// ---- Links ----------------------------------------------------------------------------------

std::optional<std::string> telegram_message_link(std::int64_t chat_id, std::int64_t message_id,
                                                 std::optional<std::string_view> username) {
  const std::string base = std::string("https://") + build::TELEGRAM_LINK_HOST + "/";
  std::string_view name = username.value_or(std::string_view());
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  // A username made only of "@" names no chat; the chat id decides then.
  if (!name.empty()) {
    return base + common::valid_utf8(name) + "/" + std::to_string(message_id);
  }
  const std::string marked = std::to_string(chat_id);
  if (marked.starts_with("-100")) {
    return base + "c/" + marked.substr(4) + "/" + std::to_string(message_id);
  }
  return std::nullopt;
}

// ---- Splitting ------------------------------------------------------------------------------

namespace {

std::size_t decimal_digits(std::size_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// Length of "\n\n[Parte n/n]", the longest suffix among n parts.
std::size_t suffix_size(std::size_t part_count) { return 11 + 2 * decimal_digits(part_count); }

std::size_t utf16_units(char32_t code_point) { return code_point > 0xFFFF ? 2 : 1; }

std::size_t utf16_length(std::u32string_view text) {
  std::size_t units = 0;
  for (char32_t c : text) units += utf16_units(c);
  return units;
}

// Pieces of at most `payload` UTF-16 code units, never cutting a character in two; a piece that
// is not the last ends just after the last line feed or space of its window when the window has
// one.
std::vector<std::u32string_view> cut(std::u32string_view message, std::size_t payload) {
  std::vector<std::u32string_view> pieces;
  for (std::size_t position = 0; position < message.size();) {
    std::size_t end = position;
    for (std::size_t units = 0; end < message.size();) {
      units += utf16_units(message[end]);
      if (units > payload) break;
      ++end;
    }
    if (end == position) end = position + 1;  // a payload below 2 still moves on
    if (end < message.size()) {
      for (std::size_t i = end; i > position; --i) {
        if (message[i - 1] == U'\n' || message[i - 1] == U' ') {
          end = i;
          break;
        }
      }
    }
    pieces.push_back(message.substr(position, end - position));
    position = end;
  }
  return pieces;
}

}  // namespace

std::vector<std::string> split_telegram_message(std::string_view message, std::size_t limit) {
  const std::u32string code_points = common::decode_utf8(message);
  if (utf16_length(code_points) <= limit) return {common::encode_utf8(code_points)};
  if (limit < MINIMUM_SPLIT_LIMIT) {
    throw MessageSplitError("O limite é pequeno demais para numerar as partes.");
  }
  // A smaller payload never gives fewer pieces, and more parts never give a shorter suffix, so
  // the part count only grows until it reproduces itself; it cannot pass the message's length
  // while the payload is at least one character.
  std::size_t part_count = 2;
  std::vector<std::u32string_view> pieces;
  for (;;) {
    const std::size_t suffix = suffix_size(part_count);
    if (limit <= suffix) {
      throw MessageSplitError(
          "A mensagem é longa demais para ser dividida em partes numeradas com este limite.");
    }
    pieces = cut(code_points, limit - suffix);
    if (pieces.size() == part_count) break;
    part_count = pieces.size();
  }

  std::vector<std::string> parts;
  parts.reserve(part_count);
  for (std::size_t i = 0; i < part_count; ++i) {
    parts.push_back(common::encode_utf8(pieces[i]) + "\n\n[Parte " + std::to_string(i + 1) + "/" +
                    std::to_string(part_count) + "]");
  }
  return parts;
}

// ---- Alert texts ----------------------------------------------------------------------------

std::string alert_keyword(std::string_view keyword) {
  if (keyword.empty()) return std::string(FALLBACK_KEYWORD);
  const std::u32string code_points = common::decode_utf8(keyword);
  icu::UnicodeString upper =
      icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(code_points.data()),
                                    static_cast<std::int32_t>(code_points.size()));
  upper.toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  return out;
}

std::string alert_text(std::string_view keyword, std::string_view chat_name,
                       std::string_view sender, std::string_view text,
                       std::optional<std::string_view> link) {
  const std::string link_line =
      link && !link->empty() ? "🔗 Abrir mensagem: " + common::valid_utf8(*link)
                             : std::string("Link direto indisponível para este tipo de grupo.");
  return "🚨 " + alert_keyword(keyword) + " detectado\n" +    //
         "Grupo: " + common::valid_utf8(chat_name) + "\n" +  //
         "Autor: " + common::valid_utf8(sender) + "\n" +     //
         "\n" +                                              //
         common::valid_utf8(text) + "\n" +                   //
         "\n" +                                              //
         link_line;
}

std::string notification_title(std::string_view keyword) {
  return alert_keyword(keyword) + " detectado";
}

std::string notification_body(std::string_view sender, std::string_view text) {
  return common::valid_utf8(sender) + ": " + common::utf8_prefix(text, NOTIFICATION_BODY_LENGTH);
}

std::string console_line(std::string_view delivery_status, std::int64_t delay_seconds,
                         std::string_view sender, std::string_view text) {
  return "🚨 Alerta " + common::valid_utf8(delivery_status) + " em " +
         std::to_string(delay_seconds) + "s — " + common::valid_utf8(sender) + ": " +
         common::utf8_prefix(text, CONSOLE_TEXT_LENGTH);
}

}  // namespace tarvix::monitor
