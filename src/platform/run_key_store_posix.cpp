/*
 * Supplies the Run key store where no registry exists: every operation throws
 * function_not_supported, so callers get a system error instead of empty results.
 */
#include <system_error>

#include "platform/run_key_store.h"

namespace tarvix::platform {
namespace {

// No registry exists on this system.
class MissingRunKeyStore final : public RunKeyStore {
 public:
  // fail never returns, so no value needs to be returned.
  std::optional<std::string> read(const std::string&) override { fail(); }
  void write(const std::string&, const std::string&) override { fail(); }
  void remove(const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail() {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "Windows registry");
  }
};

}  // namespace

std::unique_ptr<RunKeyStore> system_run_key_store() {
  return std::make_unique<MissingRunKeyStore>();
}

}  // namespace tarvix::platform
