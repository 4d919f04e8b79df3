/*
 * Checks whether a local dashboard answers GET /status with a 2xx status within the time limit,
 * using one short-lived libcurl handle per call.
 */
#include "app/readiness_probe.h"

#include <curl/curl.h>

#include <string>

namespace tarvix::app {
namespace {

// Returns the full byte count so libcurl keeps reading, and the body is never printed.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool dashboard_is_ready(int port, std::chrono::milliseconds limit) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/status";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // No proxy is used for any host, so proxy variables in the environment cannot route the loopback
  // probe elsewhere.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  bool ready = false;
  if (curl_easy_perform(curl) == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    ready = status >= 200 && status < 300;
  }
  curl_easy_cleanup(curl);
  return ready;
}

}  // namespace tarvix::app
