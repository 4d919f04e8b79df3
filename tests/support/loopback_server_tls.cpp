// The HTTPS side of the loopback server, apart because it needs the TLS server of OpenSSL.
#include <stdexcept>

#include "common/path_text.h"
#include "support/loopback_server.h"

namespace tarvix::test {

LoopbackServer::LoopbackServer(const TestCertificate& cert)
    : server_(std::make_unique<httplib::SSLServer>(common::path_to_utf8(cert.cert_file).c_str(),
                                                   common::path_to_utf8(cert.key_file).c_str())),
      tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("loopback HTTPS server: bad certificate");
}

}  // namespace tarvix::test
