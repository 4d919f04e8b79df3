// Certificates made at test time for loopback HTTPS servers, with OpenSSL's library (no command
// line tool, so the same code serves on every system). Each call makes a new P-256 key; files
// are PEM.
#pragma once

#include <filesystem>
#include <string>

namespace tarvix::test {

struct TestCertificate {
  std::filesystem::path cert_file;  // PEM certificate, usable as a CA bundle when it is a CA
  std::filesystem::path key_file;   // PEM private key
};

// A self-signed certificate that names 127.0.0.1 and localhost and may serve as its own
// certificate authority, so a client that trusts the file verifies the server, and any other
// client fails certificate verification. Writes "<stem>.pem" and "<stem>-key.pem".
TestCertificate make_self_signed_certificate(const std::filesystem::path& folder,
                                             const std::string& stem = "loopback");

// A certificate authority that names nothing but itself ("CN=<stem>"). Writes "<stem>.pem" and
// "<stem>-key.pem".
TestCertificate make_certificate_authority(const std::filesystem::path& folder,
                                           const std::string& stem);

// A server certificate for 127.0.0.1 and localhost issued by `authority`. Writes "<stem>.pem"
// and "<stem>-key.pem".
TestCertificate issue_server_certificate(const TestCertificate& authority,
                                         const std::filesystem::path& folder,
                                         const std::string& stem = "server");

}  // namespace tarvix::test
