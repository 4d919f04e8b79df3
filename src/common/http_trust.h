// How one libcurl transfer verifies server certificates. The TLS library behind libcurl decides
// how "the system store plus our bundle" is done: OpenSSL adds the bundle's roots to the store it
// loaded; Schannel, which has no such hook, first trusts the system store alone and, after a
// certificate failure, retries once with the bundle (libcurl verifies before sending anything, so
// the retry repeats nothing the server saw).
#pragma once

#include <curl/curl.h>

#include <memory>

#include "common/http_client.h"

namespace tarvix::common {

// Sets the transfer's trust. The answer keeps what the TLS library reads during the transfer
// alive; hold it until the transfer ends. Throws HttpError when the bundle cannot be used.
std::shared_ptr<const void> set_transfer_trust(CURL* curl, const TlsTrust& trust);

// After a certificate failure: whether the transfer should run once more, with its trust already
// narrowed to the bundle.
bool narrow_trust_for_retry(CURL* curl, const TlsTrust& trust);

}  // namespace tarvix::common
