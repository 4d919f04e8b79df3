/*
 * Gives non-Windows icons the default balloon behaviour and picks this build's tray facility at
 * compile time.
 */
#include "platform/tray.h"

#include <stdexcept>

#if TARVIX_HAVE_GTK_TRAY
#include "platform/tray_gtk.h"
#elif defined(__APPLE__) || defined(_WIN32)
#include "platform/tray_native.h"
#endif

namespace tarvix::platform {

void TrayIcon::show_balloon(const BalloonFields&) {
  throw std::logic_error("balloons exist only in the Windows tray");
}

// Without balloons no click can come, so the action is dropped.
void TrayIcon::on_balloon_click(std::function<void()>) {}

std::unique_ptr<TrayFacility> open_tray_facility() {
#if TARVIX_HAVE_GTK_TRAY
  return open_gtk_tray_facility();
#elif defined(__APPLE__) || defined(_WIN32)
  return open_native_tray_facility();
#else
  return nullptr;
#endif
}

}  // namespace tarvix::platform
