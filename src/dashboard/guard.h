// The loopback guard: what keeps web pages of other sites, and names that resolve to this
// computer (DNS rebinding), from driving the dashboard through the user's browser.
//
// - The Host header must be exactly 127.0.0.1:<port> or localhost:<port>, on every request.
// - A state-changing request (any method but GET, HEAD, OPTIONS) is refused when the browser
//   marks it as coming from elsewhere: an Origin that is not ours ("null" included) or
//   Sec-Fetch-Site "cross-site" / "same-site". A request with neither header (the tray, the
//   launcher) passes.
// The guard adds no CORS headers; other sites get no readable answer either way.
//
// Redirects back to the referring page go only to a page of this dashboard, so a form posted
// from elsewhere cannot turn the dashboard into a redirector to another site.
#pragma once

#include <optional>
#include <string>

#include "dashboard/http.h"

namespace tarvix::dashboard {

// True when the request may be served by a dashboard listening on this port; otherwise the
// server answers 403 without routing it.
bool loopback_guard_allows(const Request& request, int port);

// The path and query of the Referer when it is a page of this dashboard: "http://", a loopback
// name and the port that the request's Host names; nothing when the Referer is absent, names
// another origin, or holds anything that could leave the site or break the Location header
// (a path starting with "//", backslashes, control characters).
std::optional<std::string> same_origin_referer(const Request& request);

}  // namespace tarvix::dashboard
