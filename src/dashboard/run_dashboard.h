// The dashboard role's start sequence.
#pragma once

namespace tarvix::dashboard {

// Creates or upgrades the database, binds 127.0.0.1:TARVIX_PORT, then (unless in demo mode)
// runs the start tasks (the update worker), starts the monitor when monitoring is enabled and
// starts the watchdog, and serves until the process is ended. Returns 1 when the port cannot be
// bound. Throws std::invalid_argument when TARVIX_PORT is not a port number.
int run_dashboard();

// TARVIX_PORT (decimal, surrounding blanks allowed), or the build's default port.
int dashboard_port();

}  // namespace tarvix::dashboard
