// The tray's requests to the dashboard over loopback HTTP: no body, no Origin header, redirects
// followed, a 3 s limit, the answer read in full.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarvix::desktop {

class DashboardClient {
 public:
  // `base_url` ends with "/"; request paths are appended to it.
  explicit DashboardClient(std::string base_url,
                           std::chrono::milliseconds timeout = std::chrono::seconds(3));

  const std::string& base_url() const { return base_url_; }

  // True when the request completed with a success status; false on any failure (nothing
  // listening, time-out, error status, broken answer).
  bool request(const std::string& path = "", const std::string& method = "GET") const;

  // The body of a successful GET; nothing on any failure.
  std::optional<std::string> fetch(const std::string& path) const;

 private:
  std::optional<std::string> perform(const std::string& path, const std::string& method) const;
  std::string base_url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace tarvix::desktop
