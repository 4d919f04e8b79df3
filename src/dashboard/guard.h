// The loopback guard: what keeps web pages of other sites, and names that resolve to this
// computer (DNS rebinding), from driving the dashboard through the user's browser.
//
// - The Host header must be exactly 127.0.0.1:<port> or localhost:<port>, on every request.
// - A state-changing request (any method but GET, HEAD, OPTIONS) is refused when the browser
//   marks it as coming from elsewhere: an Origin that is not ours ("null" included) or
//   Sec-Fetch-Site "cross-site" / "same-site". A request with neither header (the tray, the
//   launcher) passes.
// The guard adds no CORS headers; other sites get no readable answer either way.
#pragma once

#include "dashboard/http.h"

namespace tarvix::dashboard {

// True when the request may be served by a dashboard listening on this port; otherwise the
// server answers 403 without routing it.
bool loopback_guard_allows(const Request& request, int port);

}  // namespace tarvix::dashboard
