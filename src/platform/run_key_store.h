// The per-user Run key of the Windows registry (RUN_KEY_PATH under HKEY_CURRENT_USER), reduced to
// the three operations start at login needs. Texts are UTF-8 here and converted at the registry
// boundary. Tests use the in-memory store.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvix::platform {

inline constexpr const char* RUN_KEY_PATH = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RunKeyStore {
 public:
  virtual ~RunKeyStore() = default;

  // The data of the named REG_SZ value, or nothing when it is missing. Throws std::system_error
  // when the key or value cannot be read.
  virtual std::optional<std::string> read(const std::string& name) = 0;
  // Sets the value (REG_SZ), creating the key when needed and replacing earlier data. Throws
  // std::system_error on failure.
  virtual void write(const std::string& name, const std::string& data) = 0;
  // Deletes the value; a missing value or key is no failure. Throws std::system_error otherwise.
  virtual void remove(const std::string& name) = 0;
};

// Values held in memory; a failure can be armed to stand for a registry that refuses access.
class MemoryRunKeyStore final : public RunKeyStore {
 public:
  std::optional<std::string> read(const std::string& name) override;
  void write(const std::string& name, const std::string& data) override;
  void remove(const std::string& name) override;

  void fail_with_access_denied(bool fail) { fail_ = fail; }

 private:
  void check() const;
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
  bool fail_ = false;
};

// The registry of this system. Outside Windows there is no registry and every operation fails
// with a system error (the callers never reach it there, since they refuse other systems first).
std::unique_ptr<RunKeyStore> system_run_key_store();

}  // namespace tarvix::platform
