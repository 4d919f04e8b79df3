// The report of an error that escaped a process's main: a log entry in the data folder, a dialog
// on macOS, the same text on standard error elsewhere.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "platform/command_runner.h"
#include "platform/os.h"

namespace tarvix::app {

// The log entry: a line break, "[YYYY-MM-DDTHH:MM:SS]" in local time, then the error's kind, its
// message and the trace of calls that led to it.
std::string startup_error_entry(std::exception_ptr error, const std::string& local_time);

// Appends the entry to "tarvix_startup_error.log" in the data folder (created if missing), then
// shows the macOS dialog or writes the report to standard error. Returns the exit status, 1.
int report_startup_error(std::exception_ptr error, platform::Os os,
                         platform::CommandRunner& runner);

// The osascript command of the macOS dialog.
std::vector<std::string> startup_error_dialog_command();

}  // namespace tarvix::app
