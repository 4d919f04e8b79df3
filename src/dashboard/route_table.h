// The dashboard's table of routes: method and path pattern to handler. It knows nothing of the
// HTTP library, so handlers and the routing rules are tested without a socket.
//
// Patterns are literal segments and named segments:
//   <name>        one non-empty segment, e.g. /monitor/<action>
//   <int:name>    one segment of decimal digits only (at most 18), e.g.
//   /alertas/<int:occurrence_id> <path:name>   the rest of the path, one or more segments, e.g.
//   /static/<path:file>
// The matched values reach the handler in Request::path_params, under the name without its kind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dashboard/http.h"

namespace tarvix::dashboard {

class RouteTable {
 public:
  RouteTable();
  ~RouteTable();
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  // Registers a handler; a second registration of the same method and pattern replaces the first
  // (so an area can take over a route registered as "not yet available").
  // `uploads`: the names of the uploaded files the handler reads; the server keeps no other file
  // of a multipart body.
  void add(const std::string& method, const std::string& pattern, Handler handler,
           std::vector<std::string> uploads = {});

  // The uploaded files that the route answering this method and path reads.
  std::vector<std::string> uploads_read(const std::string& method, const std::string& path) const;

  // Routes the request: 404 when no pattern matches the path, 405 (with Allow) when patterns
  // match but none for this method; HEAD is served by the GET handler. An exception escaping the
  // handler becomes the generic 500 page; its text is logged, never shown.
  Response dispatch(const Request& request) const;

  // Whether some route matches the path, whatever the method.
  bool knows_path(const std::string& path) const;

 private:
  struct Route;
  std::vector<std::unique_ptr<Route>> routes_;
};

// The answer of a route whose handler is not part of this build yet: 404, like an unknown path.
Handler not_yet_available();

// Generic pages for the status codes the frame answers by itself.
Response not_found_page();
Response method_not_allowed_page(const std::string& allow);
Response server_error_page();
Response forbidden_page();

}  // namespace tarvix::dashboard
