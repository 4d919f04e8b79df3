/*
 * Starts child processes on Windows and follows them by process id. spawn builds the child's three
 * standard handles and limits inheritance to them. It then builds the command line and environment
 * block, starts the child, and files its process handle in a process-wide table keyed by id.
 * ChildProcess methods look that handle up to wait on or end the child. Once wait has seen the
 * child end, the handle is closed and dropped from the table, and the exit code is kept in the
 * object. The free functions below act on any process id through a short-lived handle of their
 * own.
 */
#include <windows.h>

#include <mutex>
#include <system_error>
#include <unordered_map>

#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace tarvix::platform {
namespace {

// Exit codes given to a child ended from here, matching what the other systems report for
// SIGTERM and SIGKILL (128 + signal number).
constexpr UINT TERMINATED_EXIT_CODE = 128 + 15;
constexpr UINT KILLED_EXIT_CODE = 128 + 9;

// The handles of the children this process started, by process id. A handle keeps the id from
// being reused until the child's end has been seen, which a bare id cannot guarantee.
class ChildHandles {
 public:
  void add(DWORD pid, HANDLE handle) {
    std::lock_guard lock(mutex_);
    handles_[pid] = handle;
  }
  HANDLE find(DWORD pid) {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(pid);
    return found == handles_.end() ? nullptr : found->second;
  }
  // An unknown id does nothing, so a second close for the same id has no effect; this is the only
  // way an entry leaves the table.
  void close(DWORD pid) {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(pid);
    if (found == handles_.end()) return;
    ::CloseHandle(found->second);
    handles_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<DWORD, HANDLE> handles_;
};

// Allocated once and never destroyed, so the table stays usable while other static objects are
// destroyed at exit.
ChildHandles& child_handles() {
  static auto* handles = new ChildHandles();  // lives as long as the process
  return *handles;
}

// Reads GetLastError, so it must run before any other system call can overwrite the code of the
// failure it reports.
std::system_error last_error(const std::string& what) {
  return std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Ordinal comparison with case ignored (the TRUE argument) and no locale rules: "Path" and "PATH"
// are the same name.
bool same_name(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The environment block of the child: ours, with the extra entries added or replaced (names
// compare without regard to case, as Windows does).
std::wstring child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> replacements;
  for (const auto& [name, value] : extra) replacements.emplace_back(to_utf16(name), to_utf16(value));
  std::wstring block;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    // The inherited block is a run of NUL-terminated "name=value" strings ended by an empty one;
    // each step skips one entry and its terminator.
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      const auto eq = text.find(L'=', 1);  // entries such as "=C:=C:\" start with '='
      // For "=C:=C:\" the search starts past the leading '=' and finds the one at index 3, so the
      // name is "=C:"; for "PATH=x" the name is "PATH".
      const std::wstring name = text.substr(0, eq);
      bool replaced = false;
      // An inherited entry whose name matches any extra name is dropped here and written later
      // with the new value.
      for (const auto& replacement : replacements) replaced = replaced || same_name(name, replacement.first);
      if (!replaced) block.append(text).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  // Extra entries come after all inherited ones, each as name=value with its own terminator.
  for (const auto& [name, value] : replacements) block.append(name + L"=" + value).push_back(L'\0');
  // The final empty string ends the block.
  block.push_back(L'\0');
  return block;
}

// A handle the child inherits, closed here once the child has it.
class InheritedHandle {
 public:
  InheritedHandle() = default;
  InheritedHandle(const InheritedHandle&) = delete;
  InheritedHandle& operator=(const InheritedHandle&) = delete;
  ~InheritedHandle() {
    if (owned_ != nullptr) ::CloseHandle(owned_);
  }

  // OPEN_ALWAYS creates a missing file, and FILE_APPEND_DATA without general write access makes
  // every write land at the end of the file.
  void open_for_append(const std::filesystem::path& file) { open(file.c_str(), FILE_APPEND_DATA, OPEN_ALWAYS); }
  void open_null(DWORD access) { open(L"NUL", access, OPEN_EXISTING); }
  // One of this process's own standard handles, duplicated so that it can be inherited.
  void duplicate_standard(DWORD which) {
    HANDLE own = ::GetStdHandle(which);
    // When this process has no such standard handle, the child gets the NUL device instead, opened
    // for reading on input and for writing on output.
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return open_null(which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE);
    // The copy is made inheritable (TRUE) with the original's access; it belongs to this object
    // and is closed by its destructor.
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &owned_, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      // Cleared before the fallback, so owned_ only ever holds a handle this object opened.
      owned_ = nullptr;
      open_null(which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE);
    }
  }
  HANDLE get() const { return owned_; }

 private:
  void open(const wchar_t* name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // SYNCHRONIZE is added to the requested access, and the share flags let other openers read,
    // write or delete the file meanwhile.
    owned_ = ::CreateFileW(name, access | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE rather than null; it becomes null so
    // get() and the destructor see a single empty value, and the error is then raised with
    // GetLastError's code.
    if (owned_ == INVALID_HANDLE_VALUE) {
      owned_ = nullptr;
      throw last_error(std::string("open ") + to_utf8(name));
    }
  }

  HANDLE owned_ = nullptr;
};

// Limits the handles a child inherits to its three standard ones, so that children started at
// the same time from other threads never receive each other's files.
class InheritOnly {
 public:
  // The first call only measures a list for one attribute, failing for lack of a buffer; the
  // second builds the list in buffer_.
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) throw last_error("attributes");
    // The attribute refers to the storage of handles_ rather than copying it, so that member must
    // outlive the list; it does, since both belong to this object.
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      throw last_error("attributes");
    }
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() { ::DeleteProcThreadAttributeList(list_); }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// When GetExitCodeProcess fails, the result is -1, so the optional is always filled.
std::optional<int> exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace

// Only the id and the cached status move; the process handle stays in the shared table keyed by
// id, where the new owner finds it.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
  other.status_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  pid_ = other.pid_;
  status_ = other.status_;
  other.pid_ = -1;
  other.status_.reset();
  return *this;
}

// A zero wait returns nothing while the child still runs, so running is true exactly then.
bool ChildProcess::running() { return valid() && !wait(std::chrono::milliseconds(0)); }

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  if (!valid()) return std::nullopt;
  // A status once known is returned without asking the system again.
  if (status_) return status_;
  const auto pid = static_cast<DWORD>(pid_);
  HANDLE handle = child_handles().find(pid);
  if (handle == nullptr) {
    status_ = -1;  // not started here, or already seen to end elsewhere
    return status_;
  }
  // Without a timeout the wait has no limit; a timeout of 0 only tests.
  const DWORD limit = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
  // A timeout and a failed wait both return nothing and leave the handle in the table for a later
  // call.
  if (::WaitForSingleObject(handle, limit) != WAIT_OBJECT_0) return std::nullopt;
  status_ = exit_code_of(handle);
  // The handle is closed only after its exit code has been read; from here on, status_ alone
  // answers.
  child_handles().close(pid);
  return status_;
}

// Ends the child at once with exit code 143 (128 + 15); the code is not stored here, so a later
// wait reads it from the handle.
void ChildProcess::terminate() {
  if (!valid() || status_) return;
  if (HANDLE handle = child_handles().find(static_cast<DWORD>(pid_))) {
    ::TerminateProcess(handle, TERMINATED_EXIT_CODE);
  }
}

// Same as terminate, but with exit code 137 (128 + 9).
void ChildProcess::kill() {
  if (!valid() || status_) return;
  if (HANDLE handle = child_handles().find(static_cast<DWORD>(pid_))) {
    ::TerminateProcess(handle, KILLED_EXIT_CODE);
  }
}

ChildProcess spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::invalid_argument("spawn: empty command");
  InheritedHandle input;
  InheritedHandle output;
  InheritedHandle error;
  // Discarding reads input from NUL and writes output to NUL; an output file named in the options
  // still takes its stream below.
  if (options.discard_output) {
    input.open_null(GENERIC_READ);
    output.open_null(GENERIC_WRITE);
    error.open_null(GENERIC_WRITE);
  } else {
    input.duplicate_standard(STD_INPUT_HANDLE);
    if (!options.stdout_file) output.duplicate_standard(STD_OUTPUT_HANDLE);
    if (!options.stderr_file) error.duplicate_standard(STD_ERROR_HANDLE);
  }
  // The files are opened after the choice above, so they apply in either case.
  if (options.stdout_file) output.open_for_append(*options.stdout_file);
  if (options.stderr_file) error.open_for_append(*options.stderr_file);

  // These are the only handles the child inherits: index 0 is input, 1 output and 2 error.
  std::vector<HANDLE> standard{input.get(), output.get(), error.get()};
  // An error handle equal to the output handle is listed once.
  if (standard[1] == standard[2]) standard.pop_back();
  InheritOnly inherit(standard);

  // The extended struct carries the attribute list; with EXTENDED_STARTUPINFO_PRESENT, cb must
  // give the extended size.
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error.get();
  startup.lpAttributeList = inherit.get();

  // CREATE_UNICODE_ENVIRONMENT matches the UTF-16 block built by child_environment.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  // A new session gives the child no console and a process group of its own.
  if (options.new_session) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  // CreateProcessW may write into the command line, so it gets a mutable buffer.
  std::wstring line = to_utf16(windows_command_line(argv));
  std::wstring environment = child_environment(options.extra_env);
  // An empty path makes the child start in this process's current folder.
  const std::wstring directory = options.working_dir ? options.working_dir->wstring() : std::wstring();
  PROCESS_INFORMATION started{};
  // Inheritance must be on (TRUE) for the handle list to take effect.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                        directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo,
                        &started)) {
    throw last_error("spawn " + argv[0]);
  }
  ::CloseHandle(started.hThread);
  child_handles().add(started.dwProcessId, started.hProcess);
  return ChildProcess(static_cast<pid_t>(started.dwProcessId));
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(pid));
  // A process that exists but refuses this access counts as alive; any other failure, such as an
  // unknown id, counts as gone.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // A zero wait that times out means the process has not ended.
  const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}

// Signal 0 probes; every other signal ends the process, as Windows has no polite request to a
// process without a console or window of its own.
bool send_signal(pid_t pid, int signal) {
  if (pid <= 0) return false;
  if (signal == 0) return process_alive(pid);
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  // The exit code follows the shell convention, so signal 15 gives 143; the result tells whether
  // the ending was accepted.
  const bool ended = ::TerminateProcess(process, 128 + static_cast<UINT>(signal)) != 0;
  ::CloseHandle(process);
  return ended;
}

pid_t current_pid() { return static_cast<pid_t>(::GetCurrentProcessId()); }

// GetModuleFileNameW truncates and returns the buffer size when the path does not fit. The buffer
// therefore doubles (260, 520, …) until the length is smaller, and a length of 0 means failure and
// gives an empty path.
std::filesystem::path current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarvix::platform
