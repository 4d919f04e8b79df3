#include "app/system_startup.h"

#include <stdexcept>

namespace tarvix::app {
namespace {

// Start at login exists on Windows and macOS only; elsewhere it is always off.
class OtherSystemStartup final : public StartupOperations {
 public:
  void set_startup(bool) override {
    throw std::runtime_error("A inicialização automática está disponível no Windows e no macOS.");
  }
  bool startup_enabled() override { return false; }
  bool startup_configuration_valid() override { return false; }
};

}  // namespace

std::unique_ptr<StartupOperations> make_system_startup(platform::CommandRunner&) {
  return std::make_unique<OtherSystemStartup>();
}

}  // namespace tarvix::app
