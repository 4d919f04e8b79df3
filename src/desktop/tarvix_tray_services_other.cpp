// Systems other than macOS have none of its notification center, run loop or application
// delegate; the tray uses only the tray facility there.
#include "desktop/tarvix_tray.h"

namespace tarvix::desktop {

MacosServices macos_services() { return {}; }

}  // namespace tarvix::desktop
