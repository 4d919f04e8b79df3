// This system has no asterisk beep; the test sound is not played here.
#include "desktop/native_notifications.h"

namespace tarvix::desktop {

bool start_message_beep() { return false; }

}  // namespace tarvix::desktop
