// Loading a shared library (a .so or .dylib, a DLL on Windows) at run time and finding its
// functions. A loaded library is identified by its handle, which is the same for every spelling
// of its path; libraries stay loaded for the life of the process.
#pragma once

#include <filesystem>
#include <string>

namespace tarvix::platform {

struct LoadedLibrary {
  void* handle = nullptr;  // nothing when loading failed
  std::string error;       // the system's reason when it failed
};

// Loads the library (or takes another reference to it when it is loaded already).
LoadedLibrary load_library(const std::filesystem::path& file);

// The handle of the library when it is loaded already, else nothing; takes no reference.
void* loaded_library(const std::filesystem::path& file);

// Drops one reference taken by load_library.
void release_library(void* handle);

// The address of an exported function, or nothing.
void* library_function(void* handle, const char* name);

}  // namespace tarvix::platform
