/*
 * Saves each variable's first value before changing it, and restores or removes it when the guard
 * ends.
 */
#include "support/env_guard.h"

#include "platform/environment.h"

namespace tarvix::test {

void EnvGuard::remember(const std::string& name) {
  // Only the first value is kept, so setting a name again still restores the value from before the
  // guard.
  if (saved_.contains(name)) return;
  saved_[name] = platform::get_env(name.c_str());
}

void EnvGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  platform::set_env(name.c_str(), value);
}

void EnvGuard::unset(const std::string& name) {
  remember(name);
  platform::unset_env(name.c_str());
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) {
    if (value) platform::set_env(name.c_str(), *value);
    else platform::unset_env(name.c_str());
  }
}

}  // namespace tarvix::test
