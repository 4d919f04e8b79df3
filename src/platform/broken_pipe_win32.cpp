#include "platform/broken_pipe.h"

namespace tarvix::platform {

// A broken pipe is an error of the write on Windows.
void ignore_broken_pipes() {}

}  // namespace tarvix::platform
