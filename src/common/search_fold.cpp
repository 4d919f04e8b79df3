/*
 * Case-folds the text with ICU, decomposes it to NFD and rebuilds UTF-8 without the non-spacing
 * marks that decomposition split off, such as the accent of "á".
 */
#include "common/search_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/utf8.h"

namespace tarvix::common {

std::string fold_for_search(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(valid_utf8(text));
  folded.foldCase();
  // If ICU cannot give the normalizer or normalizing fails, the case-folded text is used
  // undecomposed, so accents then stay.
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(folded, status) : folded;
  if (U_FAILURE(status)) decomposed = folded;

  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace tarvix::common
