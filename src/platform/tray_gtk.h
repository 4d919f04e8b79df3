// The tray facility of Linux desktops: GTK 3 with an AyatanaAppIndicator icon (which falls back to
// the XEmbed tray where no indicator host runs). GTK's own headers stay inside tray_gtk.cpp.
#pragma once

#include <memory>

#include "platform/tray.h"

namespace tarvix::platform {

// Nothing when GTK cannot open a display.
std::unique_ptr<TrayFacility> open_gtk_tray_facility();

}  // namespace tarvix::platform
