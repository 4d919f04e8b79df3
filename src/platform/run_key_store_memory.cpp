/*
 * Implements the Run key store with an in-memory map guarded by a mutex. Under that lock, every
 * operation first checks the armed failure and throws permission_denied before touching the map.
 */
#include <system_error>

#include "platform/run_key_store.h"

namespace tarvix::platform {

void MemoryRunKeyStore::check() const {
  if (fail_) throw std::system_error(std::make_error_code(std::errc::permission_denied), "Run key");
}

std::optional<std::string> MemoryRunKeyStore::read(const std::string& name) {
  std::lock_guard lock(mutex_);
  check();
  auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void MemoryRunKeyStore::write(const std::string& name, const std::string& data) {
  std::lock_guard lock(mutex_);
  check();
  values_[name] = data;
}

void MemoryRunKeyStore::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  check();
  // Erasing a missing name does nothing, as a missing registry value is no failure.
  values_.erase(name);
}

}  // namespace tarvix::platform
