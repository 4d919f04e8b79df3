// The key/value settings.
#pragma once

#include <string>

#include "store/database.h"
#include "store/setting_keys.h"

namespace tarvix::store {

// The stored value when the key exists, even when that value is empty; otherwise the default.
std::string get_setting(const std::string& key, const std::string& fallback = "");
// Inserts the key or replaces its value.
void set_setting(const std::string& key, const std::string& value);

// The same for a catalogued key, whose absent-default is the catalogue's.
std::string get_setting(const keys::Key& key);
void set_setting(const keys::Key& key, const std::string& value);

// On an open connection, for callers that combine several steps in one transaction.
std::string get_setting(Connection& db, const std::string& key, const std::string& fallback = "");
void set_setting(Connection& db, const std::string& key, const std::string& value);

}  // namespace tarvix::store
