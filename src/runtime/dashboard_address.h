// Where the dashboard listens: HTTP on 127.0.0.1, port TARVIX_PORT (default 8765).
#pragma once

#include <string>

namespace tarvix::runtime {

// The port from TARVIX_PORT, or the default. Throws std::invalid_argument when the variable is not
// a decimal port number, so the start fails with a report instead of guessing.
int dashboard_port();

// "http://127.0.0.1:<port>/"
std::string dashboard_url();

}  // namespace tarvix::runtime
