// Which servers a transfer trusts: the system store, a bundle of our own, or both. On Windows
// "both" is the system store first and, after a certificate failure, one retry with the bundle.
#include <gtest/gtest.h>

#include "common/http_client.h"
#include "platform/os.h"
#include "support/local_https_server.h"
#include "support/temp_dir.h"
#include "support/wine.h"

namespace tarvix::common {
namespace {

using namespace std::chrono_literals;

constexpr const char* WINE_TRUSTS_UNKNOWN_AUTHORITIES =
    "Wine's Schannel accepts a server whose authority the system store does not hold";

class HttpTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("/ok", [](const test::ServedRequest&) {
      test::Reply reply;
      reply.content_type = "text/plain";
      reply.body = "secure";
      return reply;
    });
  }

  HttpRequest request(TlsTrust trust) const {
    HttpRequest r;
    r.url = server_.url("/ok");
    r.connect_timeout = 5s;
    r.total_timeout = 20s;
    r.trust = std::move(trust);
    return r;
  }

  HttpError failure_of(TlsTrust trust) const {
    try {
      perform(request(std::move(trust)));
    } catch (const HttpError& error) {
      return error;
    }
    ADD_FAILURE() << "request did not fail";
    return HttpError(HttpErrorKind::other, 0, std::nullopt, std::nullopt);
  }

  test::TempDir dir_;
  test::LocalHttpsServer server_{dir_.path() / "resources"};
  std::filesystem::path stranger_ = test::make_test_ca(dir_.path() / "other", "stranger");
};

TEST_F(HttpTrustTest, AServerOfAnotherAuthorityFailsVerificationWithABundleAlone) {
  const HttpError error = failure_of(TlsTrust::only(stranger_));
  EXPECT_EQ(error.kind(), HttpErrorKind::tls_certificate);
  // OpenSSL tells libcurl why verification failed; Schannel tells it nothing.
  EXPECT_EQ(error.verify_result().has_value(), platform::build_os() != platform::Os::windows);
}

TEST_F(HttpTrustTest, AServerOfAnUnknownAuthorityFailsVerificationBesideTheSystemStore) {
  if (test::running_under_wine()) GTEST_SKIP() << WINE_TRUSTS_UNKNOWN_AUTHORITIES;
  for (const TlsTrust& trust : {TlsTrust::system(), TlsTrust::system_plus(stranger_)}) {
    EXPECT_EQ(failure_of(trust).kind(), HttpErrorKind::tls_certificate);
  }
  // With the system store, a bundle that cannot be read is a TLS failure of its own.
  EXPECT_EQ(failure_of(TlsTrust::system_plus(dir_.path() / "absent.pem")).kind(),
            HttpErrorKind::tls);
}

TEST_F(HttpTrustTest, TheBundlesAuthorityIsTrustedAloneOrBesideTheSystemStore) {
  EXPECT_EQ(perform(request(TlsTrust::only(server_.ca_bundle()))).body, "secure");
  EXPECT_EQ(perform(request(TlsTrust::system_plus(server_.ca_bundle()))).body, "secure");
}

}  // namespace
}  // namespace tarvix::common
