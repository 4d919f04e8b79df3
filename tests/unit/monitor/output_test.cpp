/*
 * Checks that printable replaces terminal control characters in message text with U+FFFD, keeping
 * newline, tab and valid UTF-8 intact, and that write_line prints the same text followed by a
 * newline.
 */
#include "monitor/output.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvix::monitor {
namespace {

// ESC, BEL, CR and DEL are each replaced. The two-byte C1 control is replaced as a single
// character, while the non-breaking space survives. An invalid byte becomes U+FFFD.
TEST(Printable, ControlCharactersFromMessagesNeverReachTheTerminal) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"linha 1\nlinha 2\tfim", "linha 1\nlinha 2\tfim"},
      {"\x1b[2J\x1b]0;título\x07", "\uFFFD[2J\uFFFD]0;título\uFFFD"},
      {"falso\rverdadeiro", "falso\uFFFDverdadeiro"},
      {"apaga\x7f", "apaga\uFFFD"},
      {"c1 \xc2\x9b"
       "31m e nbsp \xc2\xa0",
       "c1 \uFFFD31m e nbsp \xc2\xa0"},
      {"inválido \xff", "inválido \uFFFD"},
      {"emoji 🚨 e ção", "emoji 🚨 e ção"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.text;
    std::ostringstream out;
    write_line(out, c.text);
    EXPECT_EQ(out.str(), c.shown + "\n");
  }
}

}  // namespace
}  // namespace tarvix::monitor
