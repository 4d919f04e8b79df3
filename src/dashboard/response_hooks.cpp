/*
 * Post-processing for each response after its handler. finish_response first adds no-cache headers
 * for the main page only. It then adds nosniff to every answer and a Content-Security-Policy to
 * HTML answers.
 */
#include "dashboard/response_hooks.h"

#include "tarvix/build_settings.h"

namespace tarvix::dashboard {
namespace {

std::string content_security_policy() {
  return std::string("default-src 'self'; script-src 'self'; img-src 'self' data:; frame-src https://") +
         build::YOUTUBE_HOST + " https://www.youtube-nocookie.com; frame-ancestors 'none'";
}

}  // namespace

Response prevent_stale_dashboard(const Request& request, Response response) {
  if (request.path != "/") return response;
  response.set_header("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
  response.set_header("Pragma", "no-cache");
  response.set_header("Expires", "0");
  return response;
}

void add_security_headers(Response& response) {
  response.set_header("X-Content-Type-Options", "nosniff");
  // starts_with also matches content types with parameters, such as "text/html; charset=utf-8".
  if (response.content_type.starts_with("text/html")) {
    // The policy text is built once on first use and reused for every later HTML answer.
    static const std::string policy = content_security_policy();
    response.set_header("Content-Security-Policy", policy);
  }
}

Response finish_response(const Request& request, Response response) {
  response = prevent_stale_dashboard(request, std::move(response));
  add_security_headers(response);
  return response;
}

}  // namespace tarvix::dashboard
