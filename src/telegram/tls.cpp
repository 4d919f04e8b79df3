/*
 * Holds the process-wide Telegram trust, built on the first call from the system store and the
 * bundle.
 */
#include "telegram/tls.h"

#include "runtime/app_paths.h"

namespace tarvix::telegram {

const common::TlsTrust& telegram_ssl_context() {
  static const common::TlsTrust trust = common::TlsTrust::system_plus(runtime::ca_bundle_path());
  return trust;
}

}  // namespace tarvix::telegram
