#include "dashboard/guard.h"

#include <algorithm>
#include <cctype>

namespace tarvix::dashboard {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "<name>:<port>" with one of the loopback names and exactly our port (case-insensitive).
bool names_loopback_with_port(const std::string& authority, int port) {
  std::string value = lower(authority);
  auto colon = value.rfind(':');
  if (colon == std::string::npos || value.substr(colon + 1) != std::to_string(port)) return false;
  std::string name = value.substr(0, colon);
  return name == "127.0.0.1" || name == "localhost";
}

bool host_allowed(const std::optional<std::string>& host, int port) {
  return host && names_loopback_with_port(*host, port);
}

bool origin_allowed(const std::string& origin, int port) {
  constexpr std::string_view SCHEME = "http://";
  return lower(origin).starts_with(SCHEME) &&
         names_loopback_with_port(origin.substr(SCHEME.size()), port);
}

bool changes_state(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace

bool loopback_guard_allows(const Request& request, int port) {
  if (!host_allowed(request.header("Host"), port)) return false;
  if (!changes_state(request.method)) return true;
  if (auto origin = request.header("Origin"); origin && !origin_allowed(*origin, port)) {
    return false;
  }
  if (auto site = request.header("Sec-Fetch-Site")) {
    std::string value = lower(*site);
    if (value == "cross-site" || value == "same-site") return false;
  }
  return true;
}

}  // namespace tarvix::dashboard
