#include <gtest/gtest.h>

#include "common/env_file.h"

namespace tarvix::common {
namespace {

TEST(EnvFile, ParsesNamesValuesQuotesAndComments) {
  auto entries = parse_env_text(
      "# comentário\n"
      "TELEGRAM_API_ID = 123\r\n"
      "export TELEGRAM_API_HASH=\"abc def\"\n"
      "KEYWORD='preço; erro'\n"
      "EMPTY=\n"
      "sem igual\n"
      "1BAD=x\n"
      "URL=https://x/?a=b\n");
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"TELEGRAM_API_ID", "123"},
                                                         {"TELEGRAM_API_HASH", "abc def"},
                                                         {"KEYWORD", "preço; erro"},
                                                         {"EMPTY", ""},
                                                         {"URL", "https://x/?a=b"}}));
}

}  // namespace
}  // namespace tarvix::common
