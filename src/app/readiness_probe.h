// Whether a dashboard answers at the dashboard address.
#pragma once

#include <chrono>

namespace tarvix::app {

// GET /status on 127.0.0.1:<port>; true only for a success status within the time limit. A
// refused connection, a time-out or an error status all mean "not ready".
bool dashboard_is_ready(int port, std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace tarvix::app
