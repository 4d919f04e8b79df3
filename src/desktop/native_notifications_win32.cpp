// The Windows test sound: MessageBeep on its own detached thread, so the request never waits for
// the sound and the thread never keeps the process alive.
#include <windows.h>

#include <system_error>
#include <thread>

#include "desktop/native_notifications.h"

namespace tarvix::desktop {

bool start_message_beep() {
  try {
    std::thread([] { MessageBeep(MB_ICONASTERISK); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tarvix::desktop
