#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <csignal>
#include <optional>

#include "platform/process.h"
#include "platform/utf16.h"
#include "support/process_helpers.h"

namespace tarvix::test {
namespace {

// Calls `visit` with each entry of a fresh system snapshot of the given kind.
template <class Entry, class First, class Next, class Visit>
void each_entry(DWORD kind, First first, Next next, Visit visit) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(kind, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  Entry entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = first(snapshot, &entry); more; more = next(snapshot, &entry)) visit(entry);
  ::CloseHandle(snapshot);
}

// Declared by newer SDKs only; present from Windows 10 1607 on.
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

GetDescription get_thread_description() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "GetThreadDescription")));
}

// When the process was created; nothing when it cannot be asked.
std::optional<ULONGLONG> creation_time(DWORD process) {
  HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (handle == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const BOOL known = ::GetProcessTimes(handle, &created, &exited, &kernel, &user);
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

// Thread names are the descriptions the threads gave themselves.
std::vector<std::string> thread_names_of(pid_t process) {
  std::vector<std::string> names;
  static const GetDescription get_description = get_thread_description();
  if (get_description == nullptr) return names;
  each_entry<THREADENTRY32>(
      TH32CS_SNAPTHREAD, ::Thread32First, ::Thread32Next, [&](const THREADENTRY32& thread) {
        if (thread.th32OwnerProcessID != static_cast<DWORD>(process)) return;
        HANDLE handle = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread.th32ThreadID);
        if (handle == nullptr) return;
        wchar_t* description = nullptr;
        if (SUCCEEDED(get_description(handle, &description)) && description != nullptr) {
          names.push_back(platform::to_utf8(description));
          ::LocalFree(description);
        }
        ::CloseHandle(handle);
      });
  return names;
}

// A process keeps the number of its parent after that parent ended, and the number can be
// given to a new process: an entry older than the parent names an earlier owner of the number.
std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> found;
  const auto parent_created = creation_time(static_cast<DWORD>(parent));
  each_entry<PROCESSENTRY32W>(
      TH32CS_SNAPPROCESS, ::Process32FirstW, ::Process32NextW, [&](const PROCESSENTRY32W& process) {
        if (process.th32ParentProcessID != static_cast<DWORD>(parent)) return;
        const auto created = creation_time(process.th32ProcessID);
        if (parent_created && created && *created < *parent_created) return;
        found.push_back(static_cast<pid_t>(process.th32ProcessID));
      });
  return found;
}

// An ended process leaves no entry behind for its parent to collect: there are none to list.
std::vector<pid_t> zombie_children(pid_t) { return {}; }

std::string program_name_of(pid_t process) {
  std::string name;
  each_entry<PROCESSENTRY32W>(TH32CS_SNAPPROCESS, ::Process32FirstW, ::Process32NextW,
                              [&](const PROCESSENTRY32W& entry) {
                                if (entry.th32ProcessID == static_cast<DWORD>(process)) {
                                  name = platform::to_utf8(entry.szExeFile);
                                }
                              });
  return name;
}

bool process_running(pid_t pid) { return platform::process_alive(pid); }

void end_process(pid_t pid) { platform::send_signal(pid, SIGTERM); }

bool stop_process(pid_t) { return false; }

void continue_process(pid_t) {}

bool process_stopped(pid_t) { return false; }

}  // namespace tarvix::test
