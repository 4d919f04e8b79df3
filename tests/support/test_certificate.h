// A self-signed certificate made at test time for loopback HTTPS servers. It names 127.0.0.1 and
// localhost and may serve as its own certificate authority, so a client that trusts the file
// verifies the server, and any other client fails certificate verification.
#pragma once

#include <filesystem>

namespace tarvix::test {

struct TestCertificate {
  std::filesystem::path cert_file;  // PEM certificate, usable as a CA bundle
  std::filesystem::path key_file;   // PEM private key
};

// Writes "<stem>.pem" and "<stem>-key.pem" into the folder. Each call makes a new key.
TestCertificate make_self_signed_certificate(const std::filesystem::path& folder,
                                             const std::string& stem = "loopback");

}  // namespace tarvix::test
