/*
 * Checks fold_for_search: it lowers case across scripts, drops accents whether precomposed or
 * combining, expands ß to ss, leaves digits and symbols alone and replaces ill-formed bytes with
 * U+FFFD.
 */
#include "common/search_fold.h"

#include <gtest/gtest.h>

namespace tarvix::common {
namespace {

TEST(SearchFold, IgnoresCaseOfEveryLetterAndAccents) {
  const std::pair<const char*, const char*> cases[] = {
      {"GRÁTIS", "gratis"},    {"Tênis", "tenis"},     {"PREÇO", "preco"},
      {"promoção", "promocao"}, {"Straße", "strasse"},  {"e\xcc\x81", "e"},  // decomposed é
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ"}, {"pix 100%", "pix 100%"}, {"", ""},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},  // an ill-formed byte becomes U+FFFD
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(fold_for_search(text), folded) << text;
}

}  // namespace
}  // namespace tarvix::common
