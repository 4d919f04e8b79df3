/*
 * Decides which requests the local dashboard serves, and which Referer may serve as a redirect
 * target. Every request must carry a Host naming a loopback name with the exact listening port.
 * Methods other than GET, HEAD and OPTIONS are also checked against Origin and Sec-Fetch-Site.
 * same_origin_referer runs the same loopback check on the Referer, using the port read from Host,
 * then passes the path through safe_location.
 */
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
  // rfind takes the last colon, so "localhost:8080" splits into "localhost" and "8080". The port
  // is compared as text, so "localhost:08080" fails for port 8080.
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

// The port named by a Host header already admitted by the guard.
std::optional<int> host_port(const std::optional<std::string>& host) {
  if (!host) return std::nullopt;
  auto colon = host->rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  try {
    return std::stoi(host->substr(colon + 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool safe_location(const std::string& target) {
  // A leading "//" would be read as another host. Control characters, including CR and LF, are
  // refused because they could split the Location header.
  if (target.empty() || target.front() != '/' || target.starts_with("//")) return false;
  return std::none_of(target.begin(), target.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; });
}

bool changes_state(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace

bool loopback_guard_allows(const Request& request, int port) {
  if (!host_allowed(request.header("Host"), port)) return false;
  // Safe methods pass on the Host check alone.
  if (!changes_state(request.method)) return true;
  // A missing Origin passes; one that is present must be ours.
  if (auto origin = request.header("Origin"); origin && !origin_allowed(*origin, port)) {
    return false;
  }
  if (auto site = request.header("Sec-Fetch-Site")) {
    std::string value = lower(*site);
    // "same-origin" and "none" are let through.
    if (value == "cross-site" || value == "same-site") return false;
  }
  return true;
}

std::optional<std::string> same_origin_referer(const Request& request) {
  auto referer = request.header("Referer");
  auto port = host_port(request.header("Host"));
  constexpr std::string_view SCHEME = "http://";
  if (!referer || !port || !lower(referer->substr(0, SCHEME.size())).starts_with(SCHEME)) {
    return std::nullopt;
  }
  std::string rest = referer->substr(SCHEME.size());
  auto authority_end = rest.find_first_of("/?#");
  if (!names_loopback_with_port(rest.substr(0, authority_end), *port)) return std::nullopt;
  std::string target = authority_end == std::string::npos ? "" : rest.substr(authority_end);
  target = target.substr(0, target.find('#'));
  if (target.empty() || target.front() == '?') target = "/" + target;
  if (!safe_location(target)) return std::nullopt;
  return target;
}

}  // namespace tarvix::dashboard
