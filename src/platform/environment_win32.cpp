#include <cstdlib>

#include "platform/environment.h"
#include "platform/utf16.h"

// The C runtime's wide-character environment holds the real values (the narrow copy is in the
// local code page, which cannot hold every user name); setting it also sets the environment
// that child processes inherit. Windows has no empty variables: setting "" removes the variable.
namespace tarvix::platform {

std::optional<std::string> get_env(const char* name) {
  const wchar_t* value = ::_wgetenv(to_utf16(name).c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return to_utf8(value);
}

std::string get_env_or(const char* name, const std::string& fallback) {
  return get_env(name).value_or(fallback);
}

void set_env(const char* name, const std::string& value) {
  ::_wputenv_s(to_utf16(name).c_str(), to_utf16(value).c_str());
}

void unset_env(const char* name) { ::_wputenv_s(to_utf16(name).c_str(), L""); }

}  // namespace tarvix::platform
