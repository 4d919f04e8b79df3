/*
 * Reads and writes the environment through getenv, setenv and unsetenv.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace tarvix::platform {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value returns nothing, as on Windows, so get_env_or falls back on it too.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string get_env_or(const char* name, const std::string& fallback) {
  return get_env(name).value_or(fallback);
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unset_env(const char* name) { ::unsetenv(name); }

}  // namespace tarvix::platform
