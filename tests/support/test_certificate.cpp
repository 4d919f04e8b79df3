/*
 * Builds test keys and X.509 certificates with OpenSSL and writes each certificate and key as a
 * PEM file pair. Every maker follows the same path: new_key makes a P-256 key, new_certificate
 * fills the unsigned fields, add_extension adds the extensions, sign sets the issuer and signs
 * with SHA-256, and write_pair writes the files. issue_server_certificate first reads an
 * authority's pair back from disk to use as issuer. Any failing OpenSSL step throws
 * std::runtime_error through check.
 */
#include "support/test_certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace tarvix::test {
namespace {

// Takes the free function as a template argument, so each unique_ptr stores no deleter object;
// unique_ptr calls it only for non-null pointers.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

// Failure messages read "test certificate: <what>", naming the step that failed.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// ---- Files ------------------------------------------------------------------------------------

std::string read_file(const std::filesystem::path& file) {
  // Binary mode keeps bytes unchanged; the check catches only a failed open.
  std::ifstream in(file, std::ios::binary);
  check(in.good(), "read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates any existing file; the check after writing catches both a failed open and a failed
// write.
void write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  check(out.good(), "write");
}

// `write` must return 1, the PEM writers' success value. BIO_get_mem_data returns a pointer into
// the BIO's own buffer, so the text is copied into a string before the BIO is freed on return.
template <typename Writer>
std::string pem_text(Writer write) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// For stem "server" this gives "server.pem" and "server-key.pem". The key is written unencrypted,
// since no cipher or passphrase is passed.
TestCertificate write_pair(const std::filesystem::path& folder, const std::string& stem, X509* cert,
                           EVP_PKEY* key) {
  TestCertificate out{folder / (stem + ".pem"), folder / (stem + "-key.pem")};
  write_file(out.cert_file, pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); }));
  write_file(out.key_file, pem_text([&](BIO* bio) {
               return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
             }));
  return out;
}

// BIO_new_mem_buf reads `text` in place without copying it, so the string must outlive the
// returned BIO.
Bio reading(const std::string& text) {
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  check(bio != nullptr, "BIO");
  return bio;
}

// ---- Certificates -----------------------------------------------------------------------------

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

// A certificate for `key` named CN=<common_name>, valid from an hour ago for 30 days, not signed.
Cert new_certificate(EVP_PKEY* key, const std::string& common_name) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version 2 is zero-based, meaning X.509 v3, which is needed for the extensions added
  // afterwards.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit caps the big-endian serial at 63 bits; for example, a first byte of 0xC3
  // becomes 0x43.
  serial[0] &= 0x7F;  // positive
  std::unique_ptr<BIGNUM, Deleter<BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
  BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // 30 × 24 × 3600 = 2,592,000 seconds from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // The first -1 lets OpenSSL take the string's length up to its terminator; the next -1 and 0
  // append a new name entry.
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

// The context names both subject and issuer, so "hash" can hash the subject's public key and
// "keyid:always" can copy the issuer's subject key identifier. The public key must therefore be
// set first, and an issuer without that identifier makes the check throw.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

void sign(X509* cert, X509* issuer, EVP_PKEY* issuer_key) {
  // The issuer name is set before signing because the signature covers it.
  X509_set_issuer_name(cert, X509_get_subject_name(issuer));
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "sign");
}

// Uses OpenSSL's configuration syntax for subjectAltName, giving one IP and one DNS entry.
constexpr const char* LOOPBACK_NAMES = "IP:127.0.0.1,DNS:localhost";

}  // namespace

// The certificate is its own issuer, so its identifiers and signature use its own key.
// digitalSignature lets it serve TLS, and keyCertSign lets it act as the authority that vouches
// for itself.
TestCertificate make_self_signed_certificate(const std::filesystem::path& folder,
                                             const std::string& stem) {
  Key key = new_key();
  Cert cert = new_certificate(key.get(), "Tarvix test loopback");
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  add_extension(cert.get(), cert.get(), NID_subject_alt_name, LOOPBACK_NAMES);
  sign(cert.get(), cert.get(), key.get());
  return write_pair(folder, stem, cert.get(), key.get());
}

// It has no subjectAltName and no digitalSignature use, so it can vouch for other certificates but
// cannot itself be served for a host.
TestCertificate make_certificate_authority(const std::filesystem::path& folder,
                                           const std::string& stem) {
  Key key = new_key();
  Cert cert = new_certificate(key.get(), stem);
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  sign(cert.get(), cert.get(), key.get());
  return write_pair(folder, stem, cert.get(), key.get());
}

TestCertificate issue_server_certificate(const TestCertificate& authority,
                                         const std::filesystem::path& folder,
                                         const std::string& stem) {
  const std::string ca_text = read_file(authority.cert_file);
  const std::string ca_key_text = read_file(authority.key_file);
  // Each temporary BIO lives until the end of its full expression, while ca_text and ca_key_text
  // outlive it.
  Cert ca(PEM_read_bio_X509(reading(ca_text).get(), nullptr, nullptr, nullptr));
  Key ca_key(PEM_read_bio_PrivateKey(reading(ca_key_text).get(), nullptr, nullptr, nullptr));
  check(ca && ca_key, "authority");

  Key key = new_key();
  Cert cert = new_certificate(key.get(), "localhost");
  add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Requires the authority to carry a subject key identifier, which make_certificate_authority
  // adds.
  add_extension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  add_extension(cert.get(), ca.get(), NID_subject_alt_name, LOOPBACK_NAMES);
  // Signed with the authority's key, but the key file written is the new server key.
  sign(cert.get(), ca.get(), ca_key.get());
  return write_pair(folder, stem, cert.get(), key.get());
}

}  // namespace tarvix::test
