/*
 * Loads DLLs with LoadLibraryExW and uses the module's HMODULE as the handle; failures are
 * reported with the system's message text and code.
 */
#include <windows.h>

#include "platform/shared_library.h"
#include "platform/utf16.h"

namespace tarvix::platform {
namespace {

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate text, which must be released with
  // LocalFree; a failed lookup leaves the message empty.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? to_utf8(std::wstring_view(text, length)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message + " (" + std::to_string(code) + ")";
}

}  // namespace

// The library's own folder is searched first for the DLLs it depends on.
LoadedLibrary load_library(const std::filesystem::path& file) {
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a fully qualified path, hence the absolute one.
  const std::filesystem::path absolute = std::filesystem::absolute(file);
  HMODULE module = ::LoadLibraryExW(absolute.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module != nullptr) return {reinterpret_cast<void*>(module), {}};
  return {nullptr, system_message(::GetLastError())};
}

void* loaded_library(const std::filesystem::path& file) {
  // GetModuleHandleW takes no reference and matches only a module already loaded; the path is made
  // absolute as in load_library so both calls name the same file.
  return reinterpret_cast<void*>(::GetModuleHandleW(std::filesystem::absolute(file).c_str()));
}

void release_library(void* handle) { ::FreeLibrary(reinterpret_cast<HMODULE>(handle)); }

void* library_function(void* handle, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

}  // namespace tarvix::platform
