#include "common/http_trust.h"

#include <system_error>

namespace tarvix::common {
namespace {

// libcurl reads file names as UTF-8 in this build.
std::string utf8_path(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

void trust_bundle_only(CURL* curl, const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw HttpError(HttpErrorKind::tls, CURLE_SSL_CACERT_BADFILE, std::nullopt, std::nullopt);
  }
  curl_easy_setopt(curl, CURLOPT_CAINFO, utf8_path(file).c_str());
}

}  // namespace

std::shared_ptr<const void> set_transfer_trust(CURL* curl, const TlsTrust& trust) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Schannel checks revocation through the network by default; an offline distribution point
  // would fail every transfer, so only a revocation that is known counts.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (trust.ca_file && !trust.system_store) trust_bundle_only(curl, *trust.ca_file);
  return nullptr;
}

bool narrow_trust_for_retry(CURL* curl, const TlsTrust& trust) {
  if (!trust.system_store || !trust.ca_file) return false;
  trust_bundle_only(curl, *trust.ca_file);
  return true;
}

}  // namespace tarvix::common
