/*
 * Reads the dashboard port from TARVIX_PORT or the build default, and builds the local URL from
 * it.
 */
#include "runtime/dashboard_address.h"

#include <stdexcept>

#include "platform/environment.h"
#include "tarvix/build_settings.h"

namespace tarvix::runtime {

int dashboard_port() {
  std::string text = platform::get_env_or("TARVIX_PORT", build::DEFAULT_PORT);
  // The five-digit limit keeps stoi from overflowing. "70000" passes here and fails the range
  // check; "" and "80a" become 0 and are refused.
  bool digits = !text.empty() && text.size() <= 5 &&
                text.find_first_not_of("0123456789") == std::string::npos;
  int port = digits ? std::stoi(text) : 0;
  if (port < 1 || port > 65535) {
    throw std::invalid_argument("TARVIX_PORT não é uma porta válida: \"" + text + "\"");
  }
  return port;
}

std::string dashboard_url() { return "http://127.0.0.1:" + std::to_string(dashboard_port()) + "/"; }

}  // namespace tarvix::runtime
