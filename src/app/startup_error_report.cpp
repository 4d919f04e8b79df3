/*
 * Builds a diagnostic entry for an exception that escaped main: its demangled type, its message
 * and the throw trace recorded on this thread. report_startup_error appends that entry to a log
 * file in the data folder, then tells the user with an osascript dialog on macOS or on standard
 * error for Os::other. The entry is built before any file work, so a failing data folder still
 * leaves text for the user.
 */
#include "app/startup_error_report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "runtime/app_paths.h"
#include "app/throw_trace.h"
#include "common/iso_time.h"

namespace tarvix::app {
namespace {

// Falls back to the raw mangled name when demangling fails; std::free of a null result does
// nothing.
std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
  return text;
}

// Only meaningful inside a catch block, which is why describe calls it from its handlers.
std::string kind_of_current_exception() {
  std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr ? demangle(type->name()) : "erro desconhecido";
}

// Kind and message of the error.
std::string describe(std::exception_ptr error) {
  // Rethrowing brings the exception back into a handler, so its message and dynamic type can be
  // read.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return kind_of_current_exception() + ": " + e.what();
  } catch (...) {
    return kind_of_current_exception();
  }
}

}  // namespace

std::string startup_error_entry(std::exception_ptr error, const std::string& local_time) {
  std::ostringstream entry;
  // For example, the entry starts with an empty line, then "[2024-01-01T12:00:00]" from
  // local_time.
  entry << "\n[" << local_time << "]\n";
  entry << describe(error) << "\n";
  auto trace = last_throw_trace();
  entry << "Rastreamento (chamada mais recente primeiro):\n";
  if (trace.empty()) entry << "  (indisponível)\n";
  for (const auto& frame : trace) entry << "  " << frame << "\n";
  return entry.str();
}

std::vector<std::string> startup_error_dialog_command() {
  return {"osascript",
          "-e",
          "display dialog \"O Tarvix não conseguiu iniciar. Um diagnóstico foi salvo em:\" & "
          "return & \"~/Library/Application Support/Tarvix/tarvix_startup_error.log\" "
          "with title \"Tarvix\" buttons {\"OK\"} default button \"OK\" with icon caution"};
}

int report_startup_error(std::exception_ptr error, platform::Os os,
                         platform::CommandRunner& runner) {
  // The entry is built before the file work, so it survives a failing data folder.
  std::string entry = startup_error_entry(error, common::local_iso_seconds(common::now()));
  try {
    runtime::ensure_data_dir();
    auto path = runtime::data_dir() / "tarvix_startup_error.log";
    std::ofstream(path, std::ios::app | std::ios::binary) << entry;
    // Owner-only permissions because the log holds messages and stack frames.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
  } catch (...) {
    // The report still reaches the user below.
  }
  // For any other Os value, Windows included, the log file is the only output.
  if (os == platform::Os::macos) {
    runner.run(startup_error_dialog_command());
  } else if (os == platform::Os::other) {
    std::cerr << entry << std::flush;
  }
  return 1;
}

}  // namespace tarvix::app
