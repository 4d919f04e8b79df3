/*
 * Sends the tray's requests to the dashboard through libcurl's easy interface. Each perform call
 * builds a fresh handle, aims it at base URL plus path with a time limit, redirect following and a
 * body collector, and reduces the outcome to an optional body. request keeps only success and
 * fetch keeps the body. libcurl's global set-up runs once, from the first constructor.
 */
#include "desktop/tarvix_tray_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarvix::desktop {
namespace {

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA; returning any
// count other than size * count would make curl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// curl's global set-up is not thread-safe; do it once before any thread uses curl.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

DashboardClient::DashboardClient(std::string base_url, std::chrono::milliseconds timeout)
    : base_url_(std::move(base_url)), timeout_(timeout) {
  init_curl_once();
}

std::optional<std::string> DashboardClient::perform(const std::string& path,
                                                    const std::string& method) const {
  // Each call gets its own handle, which is freed by curl_easy_cleanup on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::nullopt;
  const std::string url = base_url_ + path;
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // NOSIGNAL keeps the time-out from relying on signals, and NOPROXY "*" makes the loopback
  // request go direct even when a proxy is set in the environment.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (method == "POST") {
    // An empty POST; the redirect that follows it is fetched with GET.
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, 0L);
  } else if (method != "GET") {
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // A finished transfer with 404 or 500 still fails; after redirects, the code is that of the
  // final response.
  if (status < 200 || status >= 300) return std::nullopt;
  return body;
}

bool DashboardClient::request(const std::string& path, const std::string& method) const {
  return perform(path, method).has_value();
}

std::optional<std::string> DashboardClient::fetch(const std::string& path) const {
  return perform(path, "GET");
}

}  // namespace tarvix::desktop
