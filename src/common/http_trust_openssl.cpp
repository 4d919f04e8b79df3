#include "common/http_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace tarvix::common {
namespace {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Roots = std::vector<std::unique_ptr<X509, X509Free>>;

// Every certificate of a PEM file; nothing when the file cannot be read or holds none.
std::shared_ptr<const Roots> read_pem_roots(const std::filesystem::path& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return nullptr;
  auto roots = std::make_shared<Roots>();
  while (X509* cert = PEM_read_X509(in.get(), nullptr, nullptr, nullptr)) {
    roots->emplace_back(cert);
  }
  ERR_clear_error();  // the end of the file reads as an error
  if (roots->empty()) return nullptr;
  return roots;
}

// Extra roots are parsed once per process and file; connections only reference them.
std::shared_ptr<const Roots> extra_roots(const std::filesystem::path& file) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::shared_ptr<const Roots>> cache;
  std::lock_guard lock(mutex);
  auto found = cache.find(file);
  if (found != cache.end()) return found->second;
  auto roots = read_pem_roots(file);
  if (roots) cache.emplace(file, roots);
  return roots;
}

// Called by libcurl after it loaded the system roots into the new TLS context.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
  auto* roots = static_cast<const Roots*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& cert : *roots) X509_STORE_add_cert(store, cert.get());  // duplicates are fine
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace

std::shared_ptr<const void> set_transfer_trust(CURL* curl, const TlsTrust& trust) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trust.ca_file) return nullptr;
  if (!trust.system_store) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, trust.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);  // no folder of system roots either
    return nullptr;
  }
  auto roots = extra_roots(*trust.ca_file);
  if (!roots) {
    throw HttpError(HttpErrorKind::tls, CURLE_SSL_CACERT_BADFILE, std::nullopt, std::nullopt);
  }
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_roots);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<Roots*>(roots.get()));
  // A cached store would be shared with later transfers of this handle; build a fresh one.
  curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  return roots;
}

bool narrow_trust_for_retry(CURL*, const TlsTrust&) { return false; }

}  // namespace tarvix::common
