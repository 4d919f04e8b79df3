/*
 * Loads shared libraries through dlopen, resolving every symbol at load time and keeping them out
 * of the global symbol namespace; dlopen's handle is the value the other functions take.
 */
#include <dlfcn.h>

#include "platform/shared_library.h"

namespace tarvix::platform {

LoadedLibrary load_library(const std::filesystem::path& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return {handle, {}};
  const char* why = ::dlerror();
  return {nullptr, why != nullptr ? why : ""};
}

void* loaded_library(const std::filesystem::path& file) {
  // RTLD_NOLOAD succeeds only for a library already loaded, yet still takes a reference, which
  // dlclose gives back at once.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle;
}

void release_library(void* handle) { ::dlclose(handle); }

void* library_function(void* handle, const char* name) { return ::dlsym(handle, name); }

}  // namespace tarvix::platform
