/*
 * Checks the .env reader. parse_env_text turns text into a name-to-value map. load_env_file copies
 * a file's entries into the process environment without overriding variables that already hold a
 * value. The cases pin down comment lines, an optional export prefix, CRLF endings, single and
 * double quotes, escapes inside double quotes, inline comments, and that a later repeat of a name
 * wins.
 */
#include "common/env_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/environment.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace tarvix::common {
namespace {

using Entries = std::map<std::string, std::string>;

TEST(EnvFile, ParsesNamesValuesQuotesAndComments) {
  // Lines without an equals sign and names that start with a digit are dropped. Blanks around the
  // equals sign are trimmed, and everything after the first equals sign is the value, including a
  // second equals sign as in URL.
  auto entries = parse_env_text(
      "# comentário\n"
      "TELEGRAM_API_ID = 123\r\n"
      "export TELEGRAM_API_HASH=\"abc def\"\n"
      "KEYWORD='preço; erro'\n"
      "EMPTY=\n"
      "sem igual\n"
      "1BAD=x\n"
      "URL=https://x/?a=b\n");
  EXPECT_EQ(entries, (Entries{{"TELEGRAM_API_ID", "123"},
                              {"TELEGRAM_API_HASH", "abc def"},
                              {"KEYWORD", "preço; erro"},
                              {"EMPTY", ""},
                              {"URL", "https://x/?a=b"}}));
}

TEST(EnvFile, InlineCommentsEscapesAndRepeatedNames) {
  auto entries = parse_env_text(
      "NOTIFICATION_MODE=ambos # comentário\n"
      "HASHED=abc#def\n"
      "QUOTED_HASH='vaga # python' # comentário\n"
      "ESCAPED=\"linha\\n\\\"dois\\\"\"\n"
      "TWICE=primeiro\n"
      "TWICE=segundo\n");
  EXPECT_EQ(entries, (Entries{{"NOTIFICATION_MODE", "ambos"},
                              {"HASHED", "abc#def"},
                              {"QUOTED_HASH", "vaga # python"},
                              {"ESCAPED", "linha\n\"dois\""},
                              {"TWICE", "segundo"}}));
}

TEST(EnvFile, VariablesAlreadySetKeepTheirValues) {
  test::TempDir dir;
  test::EnvGuard env;
  env.set("TARVIX_TEST_SET", "de fora");
  env.set("TARVIX_TEST_EMPTY", "");
  env.unset("TARVIX_TEST_NEW");
  std::ofstream(dir.path() / ".env")
      << "TARVIX_TEST_SET=do arquivo\nTARVIX_TEST_EMPTY=do arquivo\nTARVIX_TEST_NEW=novo\n";

  load_env_file(dir.path() / ".env");
  load_env_file(dir.path() / "missing.env");  // no file: no error

  EXPECT_EQ(platform::get_env("TARVIX_TEST_SET"), "de fora");
  // An empty variable counts as unset: the file fills it.
  EXPECT_EQ(platform::get_env("TARVIX_TEST_EMPTY"), "do arquivo");
  EXPECT_EQ(platform::get_env("TARVIX_TEST_NEW"), "novo");
}

}  // namespace
}  // namespace tarvix::common
