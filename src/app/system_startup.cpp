/*
 * Adapts system::StartupService to the launcher's StartupOperations interface, so dispatch can run
 * against fakes while the executable uses the service built from default_startup_system.
 */
#include "app/system_startup.h"

#include "system/startup_service.h"

namespace tarvix::app {
namespace {

class SystemStartup final : public StartupOperations {
 public:
  explicit SystemStartup(system::StartupSystem system) : service_(std::move(system)) {}
  void set_startup(bool enabled) override { service_.set_startup(enabled); }
  bool startup_enabled() override { return service_.startup_enabled(); }
  bool startup_configuration_valid() override { return service_.startup_configuration_valid(); }

 private:
  // Held by value; each override forwards directly to it.
  system::StartupService service_;
};

}  // namespace

std::unique_ptr<StartupOperations> make_system_startup() {
  return std::make_unique<SystemStartup>(system::default_startup_system());
}

}  // namespace tarvix::app
