/*
 * Checks the startup failure report. startup_error_entry turns an exception pointer and a
 * timestamp into one log entry. report_startup_error appends such an entry to the log in the data
 * directory and returns 1; on macOS it also asks the command runner to show a dialog that names
 * that log. A recording runner keeps each command instead of running it, so the dialog command can
 * be inspected.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "runtime/app_paths.h"
#include "app/startup_error_report.h"
#include "support/env_guard.h"

namespace tarvix::app {
namespace {

TEST(StartupErrorReport, EntryHasTimeKindMessageAndTrace) {
  auto error = std::make_exception_ptr(std::invalid_argument("porta inválida"));
  auto entry = startup_error_entry(error, "2026-12-15T09:30:05");
  EXPECT_TRUE(std::regex_search(
      entry, std::regex("^\n\\[2026-12-15T09:30:05\\]\nstd::invalid_argument: porta inválida\n"
                        "Rastreamento")))
      << entry;
  // An exception that is not a std::exception is reported by its type name alone, here int, on a
  // line of its own.
  auto odd = startup_error_entry(std::make_exception_ptr(42), "2026-12-15T09:30:05");
  EXPECT_NE(odd.find("\nint\n"), std::string::npos) << odd;
}

class RecordingRunner final : public platform::CommandRunner {
 public:
  std::vector<std::vector<std::string>> calls;
  platform::CommandResult run(const std::vector<std::string>& argv,
                              std::optional<std::chrono::milliseconds>) override {
    calls.push_back(argv);
    return {0, "", ""};
  }
  bool start_detached(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    return true;
  }
};

TEST(StartupErrorReport, AppendsToTheLogAndShowsTheDialogOnMacos) {
  RecordingRunner runner;
  auto log = runtime::data_dir() / "tarvix_startup_error.log";
  std::error_code ec;
  // Removing any earlier log first means the header count below sees only this test's two entries;
  // the error code absorbs the failure when no log exists.
  std::filesystem::remove(log, ec);
  auto error = std::make_exception_ptr(std::runtime_error("falhou"));
  EXPECT_EQ(report_startup_error(error, platform::Os::macos, runner), 1);
  // Windows also writes an entry and returns 1 but starts no command, which is why exactly one
  // recorded call is expected.
  EXPECT_EQ(report_startup_error(error, platform::Os::windows, runner), 1);
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0], startup_error_dialog_command());
  // The third element of the dialog command is the script text that the dialog shows.
  const auto& script = runner.calls[0][2];
  EXPECT_NE(script.find("O Tarvix não conseguiu iniciar. Um diagnóstico foi salvo em:"),
            std::string::npos);
  EXPECT_NE(script.find("~/Library/Application Support/Tarvix/tarvix_startup_error.log"),
            std::string::npos);
  EXPECT_NE(script.find("with icon caution"), std::string::npos);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // Each entry opens with a bracketed timestamp on its own line, so counting these headers counts
  // entries: two reports give two.
  std::regex header("\n\\[\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\]\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(all.begin(), all.end(), header),
                          std::sregex_iterator()),
            2);
  std::filesystem::remove(log, ec);
}

}  // namespace
}  // namespace tarvix::app
