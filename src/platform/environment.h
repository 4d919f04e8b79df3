// Reading and setting process environment variables.
#pragma once

#include <optional>
#include <string>

namespace tarvix::platform {

// The variable's value, or nothing when it is unset. An empty value counts as unset on every
// system: Windows cannot hold an empty variable (setting "" removes it), so a variable means the
// same wherever it is read.
std::optional<std::string> get_env(const char* name);

// The variable's value, or the fallback when it is unset or empty.
std::string get_env_or(const char* name, const std::string& fallback);

void set_env(const char* name, const std::string& value);

void unset_env(const char* name);

}  // namespace tarvix::platform
