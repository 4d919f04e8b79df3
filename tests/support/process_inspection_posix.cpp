/*
 * Reads /proc to inspect processes that tests start: thread names come from each task's comm file,
 * and children and zombies from a scan of every numeric /proc entry's stat line. The program name
 * comes from the exe link. The running and stopped checks share one reader of the stat state
 * letter. Ending, stopping and continuing send SIGKILL, SIGSTOP and SIGCONT straight to the
 * process.
 */
#include <signal.h>

#include <algorithm>
#include <cctype>

#include "support/process_helpers.h"

namespace tarvix::test {

// Through `error`, a missing task folder leaves the iterator at its end, so a process that has
// already gone yields an empty list rather than a throw.
std::vector<std::string> thread_names_of(pid_t process) {
  std::vector<std::string> names;
  std::error_code error;
  auto tasks = std::filesystem::path("/proc") / std::to_string(process) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::string name = whole_file(task.path() / "comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    names.push_back(name);
  }
  return names;
}

namespace {

// The processes whose parent is `parent` and, when `state` is given, whose state letter is it.
std::vector<pid_t> processes_of(pid_t parent, char state = 0) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are processes; entries such as "self" or "sys" are skipped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks, so read after ')'.
    std::string stat = whole_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Extraction skips the blank after ')'. For example, "42 (a b) S 7 ..." gives state 'S' and
    // ppid 7.
    std::istringstream rest(stat.substr(close + 1));
    char process_state = 0;
    pid_t ppid = 0;
    rest >> process_state >> ppid;
    if (ppid == parent && (state == 0 || process_state == state)) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

}  // namespace

std::vector<pid_t> child_processes(pid_t parent) { return processes_of(parent); }

std::vector<pid_t> zombie_children(pid_t parent) { return processes_of(parent, 'Z'); }

// An unreadable link, as when the process is gone or not permitted, gives an empty name.
std::string program_name_of(pid_t process) {
  std::error_code error;
  const auto program =
      std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/exe", error);
  return error ? std::string() : program.filename().string();
}

namespace {

// The state letter of /proc/<pid>/stat ("R", "S", "T", "Z", ...), or 0 when there is no process.
char state_of(pid_t pid) {
  const std::string stat = whole_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  // The state letter sits two characters past ')', after one blank; the size check keeps a
  // truncated line from indexing out of range.
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

}  // namespace

bool process_running(pid_t pid) {
  const char state = state_of(pid);
  // A zombie still has a stat entry but counts as not running.
  return state != 0 && state != 'Z';
}

void end_process(pid_t pid) { ::kill(pid, SIGKILL); }

// True means only that the signal was sent; process_stopped reads 'T' to see the effect.
bool stop_process(pid_t pid) { return ::kill(pid, SIGSTOP) == 0; }

void continue_process(pid_t pid) { ::kill(pid, SIGCONT); }

bool process_stopped(pid_t pid) { return state_of(pid) == 'T'; }

}  // namespace tarvix::test
