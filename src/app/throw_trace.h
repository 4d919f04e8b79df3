// The call trace of the most recent exception thrown on this thread. The executable records it
// at every throw; where nothing records it (tests), the trace is empty.
#pragma once

#include <string>
#include <vector>

namespace tarvix::app {

void record_throw_trace();
std::vector<std::string> last_throw_trace();

}  // namespace tarvix::app
