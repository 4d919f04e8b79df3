#include <windows.h>

#include "platform/background_thread.h"
#include "platform/utf16.h"

namespace tarvix::platform {
namespace {

// Thread descriptions exist from Windows 10 1607 on; they are looked up so that an older system
// only loses the names.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename Function>
Function kernel_function(const char* name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
}

// Kept for the system that has no thread descriptions.
thread_local std::string this_thread_name;

}  // namespace

// The same 15-byte limit as on the other systems.
void name_this_thread(const std::string& name) {
  this_thread_name = name.substr(0, 15);
  static const auto set_description = kernel_function<SetDescription>("SetThreadDescription");
  if (set_description != nullptr) {
    set_description(::GetCurrentThread(), to_utf16(this_thread_name).c_str());
  }
}

std::string current_thread_name() {
  static const auto get_description = kernel_function<GetDescription>("GetThreadDescription");
  if (get_description != nullptr) {
    PWSTR description = nullptr;
    if (SUCCEEDED(get_description(::GetCurrentThread(), &description)) && description != nullptr) {
      std::string name = to_utf8(description);
      ::LocalFree(description);
      if (!name.empty()) return name;
    }
  }
  return this_thread_name;
}

}  // namespace tarvix::platform
