// find_keyword on a 4,000-code-point Portuguese message against lists of 10 to 10,000 keywords:
// the compiled matcher (the call the monitor makes for every message), the same with accents
// ignored, and a plain implementation that tries every keyword at every position, in the same run.
// The only keyword that occurs is the last of the list, so all do their full work. Prints time per
// call and the ratios at the end.
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/search_fold.h"
#include "common/utf8.h"
#include "monitor/keywords.h"

namespace {

using tarvix::common::decode_utf8;
using tarvix::common::fold_for_search;
using tarvix::monitor::find_keyword;
using tarvix::monitor::parse_keywords;

constexpr std::size_t MESSAGE_LENGTH = 4000;
constexpr std::string_view LAST_KEYWORD = "urgentíssimo";

constexpr std::array<std::string_view, 60> VOCABULARY = {
    "o",        "a",         "de",       "que",      "e",         "do",      "da",
    "em",       "um",        "para",     "com",      "não",       "uma",     "os",
    "no",       "se",        "na",       "por",      "mais",      "as",      "dos",
    "como",     "mas",       "foi",      "ao",       "ele",       "das",     "tem",
    "à",        "seu",       "sua",      "ou",       "ser",       "quando",  "muito",
    "há",       "nos",       "já",       "está",     "eu",        "também",  "só",
    "pelo",     "pela",      "até",      "isso",     "preço",     "promoção", "entrega",
    "cliente",  "pagamento", "atenção",  "oferta",   "disponível", "amanhã", "reunião",
    "orçamento", "informação", "condições", "serviço",
};

constexpr std::array<std::string_view, 24> SYLLABLES = {
    "pra", "ção", "pre", "ço", "en", "tre", "ga", "cli", "ofe", "ta", "men", "to",
    "ri",  "da",  "são", "con", "di", "ões", "ser", "vi", "ra",  "mo", "lu", "ná",
};

std::string portuguese_message() {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> word(0, VOCABULARY.size() - 1);
  std::uniform_int_distribution<int> punctuation(0, 11);
  std::u32string text;
  std::u32string ending(U" ");
  ending.append(decode_utf8(LAST_KEYWORD)).append(U"!");
  while (text.size() + ending.size() < MESSAGE_LENGTH) {
    text += decode_utf8(VOCABULARY[word(random)]);
    const int mark = punctuation(random);
    text += mark == 0 ? U", " : mark == 1 ? U".\n" : U" ";
  }
  text.resize(MESSAGE_LENGTH - ending.size());
  return tarvix::common::encode_utf8(text + ending);
}

// Words built from syllables that the message's words share, so the matcher walks deep into its
// automaton; none of them is a word of the message, with or without accents. Every tenth entry is a
// phrase that begins with a word of the message. The last entry is the one keyword that occurs.
std::string keyword_list(std::size_t count) {
  std::mt19937 random(static_cast<unsigned>(count));
  std::uniform_int_distribution<std::size_t> syllable(0, SYLLABLES.size() - 1);
  std::uniform_int_distribution<std::size_t> word(0, VOCABULARY.size() - 1);
  std::uniform_int_distribution<int> syllable_count(2, 4);
  std::set<std::string> message_words;
  for (std::string_view known : VOCABULARY) message_words.insert(fold_for_search(known));
  std::set<std::string> seen;
  std::string list;
  while (seen.size() + 1 < count) {
    std::string keyword;
    for (int n = syllable_count(random); n > 0; --n) keyword += SYLLABLES[syllable(random)];
    if (message_words.contains(fold_for_search(keyword))) continue;
    if (seen.size() % 10 == 9) keyword = std::string(VOCABULARY[word(random)]) + " " + keyword;
    if (!seen.insert(keyword).second) continue;
    list += keyword + "; ";
  }
  return list + std::string(LAST_KEYWORD);
}

// Plain matching, written for clarity: the text is decoded and folded once per call, then each
// keyword in list order is compared at every position.
std::u32string folded(std::string_view text) {
  std::u32string code_points = decode_utf8(text);
  for (char32_t& c : code_points) {
    c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  }
  return code_points;
}

bool is_word(char32_t c) {
  if (c == U'_') return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_UPPERCASE_LETTER || category == U_LOWERCASE_LETTER ||
         category == U_TITLECASE_LETTER || category == U_MODIFIER_LETTER ||
         category == U_OTHER_LETTER || category == U_DECIMAL_DIGIT_NUMBER ||
         category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::optional<std::string> reference_find(std::string_view text, std::string_view list) {
  const std::u32string original = decode_utf8(text);
  const std::u32string haystack = folded(text);
  for (const std::string& keyword : parse_keywords(list)) {
    const std::u32string needle = folded(keyword);
    if (needle.empty() || needle.size() > haystack.size()) continue;
    for (std::size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
      const std::size_t end = start + needle.size();
      if (haystack.compare(start, needle.size(), needle) == 0 &&
          (start == 0 || !is_word(original[start - 1])) &&
          (end == original.size() || !is_word(original[end]))) {
        return keyword;
      }
    }
  }
  return std::nullopt;
}

const std::string& message() {
  static const std::string text = portuguese_message();
  return text;
}

const std::string& list_of(std::size_t count) {
  static std::map<std::size_t, std::string> lists;
  auto [entry, added] = lists.try_emplace(count);
  if (added) entry->second = keyword_list(count);
  return entry->second;
}

void check_result(benchmark::State& state, const std::optional<std::string>& found) {
  if (found != LAST_KEYWORD) state.SkipWithError("wrong keyword found");
}

void BM_Compiled(benchmark::State& state) {
  const std::string& list = list_of(static_cast<std::size_t>(state.range(0)));
  check_result(state, find_keyword(message(), list));  // compiles once, outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(find_keyword(message(), list));
}

// The message is accented Portuguese, so most words hold a character read without its mark.
void BM_CompiledAccentsIgnored(benchmark::State& state) {
  const std::string& list = list_of(static_cast<std::size_t>(state.range(0)));
  const auto ignored = tarvix::monitor::Accents::ignored;
  check_result(state, find_keyword(message(), list, ignored));
  for (auto _ : state) benchmark::DoNotOptimize(find_keyword(message(), list, ignored));
}

void BM_Reference(benchmark::State& state) {
  const std::string& list = list_of(static_cast<std::size_t>(state.range(0)));
  check_result(state, reference_find(message(), list));
  for (auto _ : state) benchmark::DoNotOptimize(reference_find(message(), list));
}

void BM_Compile(benchmark::State& state) {
  const std::vector<std::string> keywords =
      parse_keywords(list_of(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tarvix::monitor::KeywordMatcher(keywords));
}

constexpr std::array<std::int64_t, 4> SIZES = {10, 100, 1000, 10000};

void sizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t size : SIZES) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Compiled)->Apply(sizes);
BENCHMARK(BM_CompiledAccentsIgnored)->Apply(sizes);
BENCHMARK(BM_Reference)->Apply(sizes);
BENCHMARK(BM_Compile)->Apply(sizes)->Unit(benchmark::kMillisecond);

// Console output as usual, plus the times per call of each run kept for the summary. CPU time is
// the figure to read on a shared machine: real time there also counts the waits for a core.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double to_microseconds = 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      times_[run.benchmark_name()] = {run.GetAdjustedCPUTime() * to_microseconds,
                                      run.GetAdjustedRealTime() * to_microseconds};
    }
  }

  void print_summary() const {
    std::printf("\nfind_keyword on a %zu-code-point message, µs per call\n", MESSAGE_LENGTH);
    std::printf("%9s %13s %13s %8s %13s %9s %14s %14s\n", "keywords", "compiled cpu", "plain cpu",
                "ratio", "no-accent cpu", "vs exact", "compiled real", "plain real");
    for (std::int64_t size : SIZES) {
      const std::string arg = std::to_string(size);
      const auto compiled = times_.find(std::string("BM_Compiled/").append(arg));
      const auto ignored = times_.find(std::string("BM_CompiledAccentsIgnored/").append(arg));
      const auto plain = times_.find(std::string("BM_Reference/").append(arg));
      if (compiled == times_.end() || plain == times_.end() || ignored == times_.end()) continue;
      std::printf("%9lld %13.2f %13.1f %7.0fx %13.2f %8.2fx %14.2f %14.1f\n",
                  static_cast<long long>(size), compiled->second.cpu, plain->second.cpu,
                  plain->second.cpu / compiled->second.cpu, ignored->second.cpu,
                  ignored->second.cpu / compiled->second.cpu, compiled->second.real,
                  plain->second.real);
    }
  }

 private:
  struct Times {
    double cpu;
    double real;
  };
  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  benchmark::Shutdown();
  return 0;
}
