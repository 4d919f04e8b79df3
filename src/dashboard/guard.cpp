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

bool host_allowed(const std::optional<std::string>& host, int port) {
  if (!host) return false;
  std::string value = lower(*host);
  std::string suffix = ":" + std::to_string(port);
  return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
}

bool origin_allowed(const std::string& origin, int port) {
  std::string value = lower(origin);
  std::string suffix = ":" + std::to_string(port);
  return value == "http://127.0.0.1" + suffix || value == "http://localhost" + suffix;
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
