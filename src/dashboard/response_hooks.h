// What every dashboard answer passes through after its handler.
#pragma once

#include "dashboard/http.h"

namespace tarvix::dashboard {

// The main page ("/" exactly) must never come from a cache: it gets Cache-Control, Pragma and
// Expires, replacing any of the same name. Every other answer passes unchanged.
Response prevent_stale_dashboard(const Request& request, Response response);

// nosniff on every answer; HTML answers also get the Content-Security-Policy (scripts only from
// this origin, no inline script, no framing by other pages, the tutorial video embed allowed).
void add_security_headers(Response& response);

// Both of the above, in order.
Response finish_response(const Request& request, Response response);

}  // namespace tarvix::dashboard
