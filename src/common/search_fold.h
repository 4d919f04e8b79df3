// Text folded for searching, so that a search ignores case for every letter and ignores accents:
// full Unicode case folding, canonical decomposition, and every non-spacing mark (Mn) dropped.
// "GRÁTIS", "Grátis" and "gratis" all fold to "gratis"; "Straße" folds to "strasse".
#pragma once

#include <string>
#include <string_view>

namespace tarvix::common {

std::string fold_for_search(std::string_view text);

}  // namespace tarvix::common
