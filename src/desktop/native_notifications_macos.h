// The system's user-notification center (macOS builds only; native_notifications_macos.mm).
#pragma once

#include <memory>

#include "desktop/native_notifications.h"

namespace tarvix::desktop {

// Throws std::runtime_error when the center cannot be reached (outside an application bundle).
std::shared_ptr<NotificationCenter> user_notification_center();

}  // namespace tarvix::desktop
