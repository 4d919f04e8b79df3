/*
 * Clears the process's DLL directory for the length of an action and restores the saved one
 * afterwards through a scope guard.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/dll_search_path.h"

namespace tarvix::platform {
namespace {

// Restores the directory the process had, also when the action throws.
class RestoreDllDirectory {
 public:
  RestoreDllDirectory() {
    // With a zero buffer the call returns the needed size; zero means no directory is set, so the
    // destructor resets to the default.
    DWORD size = ::GetDllDirectoryW(0, nullptr);
    if (size > 0) {
      std::vector<wchar_t> buffer(size + 1, L'\0');
      DWORD written = ::GetDllDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
      if (written > 0) {
        saved_.assign(buffer.data(), written);
        had_directory_ = true;
      }
    }
  }
  ~RestoreDllDirectory() { ::SetDllDirectoryW(had_directory_ ? saved_.c_str() : nullptr); }
  RestoreDllDirectory(const RestoreDllDirectory&) = delete;
  RestoreDllDirectory& operator=(const RestoreDllDirectory&) = delete;

 private:
  std::wstring saved_;
  bool had_directory_ = false;
};

}  // namespace

bool with_default_dll_search(const std::function<bool()>& action) {
  // The guard is built before the reset, so its destructor runs after the action, also when the
  // action throws.
  RestoreDllDirectory restore;
  ::SetDllDirectoryW(nullptr);
  return action();
}

}  // namespace tarvix::platform
