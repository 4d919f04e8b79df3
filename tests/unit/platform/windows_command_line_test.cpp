/*
 * Checks that windows_command_line quotes and escapes each argument only as far as needed for the
 * child's parser to split the line back into exactly the same argument list.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <array>

namespace tarvix::platform {
namespace {

struct QuoteCase {
  std::vector<std::string> argv;
  std::string_view line;
};

// Each line is what CommandLineToArgvW splits back into exactly the given arguments.
TEST(WindowsCommandLine, QuotesOnlyWhatTheChildsParserWouldSplitOrChange) {
  // Quoting is needed only for spaces, tabs, newlines, empty strings and quotes. Backslashes are
  // doubled only before a quote or a closing quote, and single quotes stay literal.
  const std::array cases = {
      QuoteCase{{"tarvix.exe", "--tray"}, R"(tarvix.exe --tray)"},
      QuoteCase{{R"(C:\Users\João Ávila\Tarvix\tarvix.exe)", "--tray"},
                R"("C:\Users\João Ávila\Tarvix\tarvix.exe" --tray)"},
      QuoteCase{{"a", ""}, R"(a "")"},
      QuoteCase{{R"(say "oi")"}, R"("say \"oi\"")"},
      QuoteCase{{R"(C:\dir with space\)"}, R"("C:\dir with space\\")"},
      QuoteCase{{R"(C:\no\space\)"}, R"(C:\no\space\)"},
      QuoteCase{{R"(a\"b)"}, R"("a\\\"b")"},
      QuoteCase{{R"(a\\ b)"}, R"("a\\ b")"},
      QuoteCase{{"tab\there", "line\nbreak"}, "\"tab\there\" \"line\nbreak\""},
      QuoteCase{{"-Command", "Remove-Item -LiteralPath 'C:\\O''Brien' -Recurse"},
                R"(-Command "Remove-Item -LiteralPath 'C:\O''Brien' -Recurse")"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line);
}

}  // namespace
}  // namespace tarvix::platform
