// The tray facilities of macOS (tray_macos.mm, a status item in the menu bar) and Windows
// (tray_win32.cpp, a notification-area icon with balloons).
#pragma once

#include <memory>

#include "platform/tray.h"

namespace tarvix::platform {

std::unique_ptr<TrayFacility> open_native_tray_facility();

}  // namespace tarvix::platform
