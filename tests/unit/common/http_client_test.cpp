/*
 * Exercises perform, the blocking HTTP call, against a loopback server that is set up for each
 * test. perform returns an HttpResponse for any status and throws HttpError for transport
 * failures; require_success turns a failing status such as 404 into HttpStatusError. The cases
 * cover form and JSON bodies, redirects that are followed only on request, streaming into a sink
 * in chunks of a fixed size, idle and total timeouts, calls from several threads at once, and how
 * curl codes and OS error numbers map to HttpErrorKind.
 */
#include "common/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <vector>

#include "support/loopback_server.h"

namespace tarvix::common {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// The system's number for a refused connection: Windows sockets report theirs through
// WSAGetLastError.
#ifdef _WIN32
constexpr int CONNECTION_REFUSED = WSAECONNREFUSED;
#else
constexpr int CONNECTION_REFUSED = ECONNREFUSED;
#endif

// Every request gets bounded connect and total timeouts, so a broken server fails the test instead
// of hanging it.
HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.connect_timeout = 5s;
  request.total_timeout = 20s;
  return request;
}

// Returns the HttpError that perform throws. If perform returns instead, the test is marked failed
// and an error of kind other with no details is returned, so callers can still compare its kind.
HttpError failure_of(const HttpRequest& request) {
  try {
    perform(request);
  } catch (const HttpError& error) {
    return error;
  }
  ADD_FAILURE() << "request did not fail";
  return HttpError(HttpErrorKind::other, 0, std::nullopt, std::nullopt);
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "42");
      res.set_content("hello", "text/plain");
    });
    server_.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    server_.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello");
    });
    server_.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // The body is 2 MiB plus 1000 bytes: with 1 MiB sink chunks this gives two full chunks and a
      // last chunk of 1000 bytes. The repeating alphabet makes any lost or misplaced byte show in
      // the joined comparison.
      std::string body(2 * 1024 * 1024 + 1000, '\0');
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
      res.set_content(body, "application/octet-stream");
    });
    // The slow handler calls the server's hold before it answers; the timeout tests rely on this
    // to keep the reply from arriving within their limits.
    auto slow = [this](const httplib::Request&, httplib::Response& res) {
      server_.hold();
      res.set_content("late", "text/plain");
    };
    server_.server().Get("/slow", slow);
    server_.server().Post("/slow", slow);
    server_.start();
  }

  std::string url(const std::string& path) const { return server_.base_url() + path; }

  LoopbackServer server_;
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyOfEveryStatus) {
  HttpResponse ok = perform(get(url("/hello")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  // Header lookup ignores case: the X-Answer header is found as x-answer.
  EXPECT_EQ(ok.header("x-answer"), "42");
  EXPECT_TRUE(ok.success());
  EXPECT_NO_THROW(require_success(ok));

  HttpResponse missing = perform(get(url("/missing")));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");
  try {
    // A 404 still comes back from perform as an ordinary response; only require_success turns it
    // into an error that carries the status.
    require_success(missing);
    ADD_FAILURE() << "404 passed";
  } catch (const HttpStatusError& error) {
    EXPECT_EQ(error.status(), 404);
  }
}

TEST_F(HttpClientTest, SendsFormAndJsonBodies) {
  HttpRequest form = get(url("/echo"));
  form.method = "POST";
  // The form body is URL-encoded as UTF-8: á becomes %C3%A1, blanks become +, and & and = are
  // escaped so they cannot split or end a field.
  form.set_form_body({{"chat_id", "-100123"}, {"text", "olá mundo & co=1"}});
  EXPECT_EQ(perform(form).body,
            "application/x-www-form-urlencoded|chat_id=-100123&text=ol%C3%A1+mundo+%26+co%3D1");

  HttpRequest json = get(url("/echo"));
  json.method = "POST";
  json.set_json_body(R"({"a":1})");
  EXPECT_EQ(perform(json).body, R"(application/json|{"a":1})");
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAsked) {
  // Without follow_redirects the 302 itself is returned, with its Location header.
  HttpResponse stay = perform(get(url("/moved")));
  EXPECT_EQ(stay.status, 302);
  EXPECT_EQ(stay.header("Location"), "/hello");

  HttpRequest follow = get(url("/moved"));
  follow.follow_redirects = true;
  HttpResponse moved = perform(follow);
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body, "hello");
  EXPECT_FALSE(moved.header("Location")) << "headers are those of the final answer";
  // effective_url holds the address that was finally reached, not the one that was asked for.
  EXPECT_EQ(moved.effective_url, url("/hello"));
}

TEST_F(HttpClientTest, StreamsTheBodyInChunksOfTheAskedSize) {
  HttpRequest request = get(url("/big"));
  std::vector<std::size_t> sizes;
  std::string joined;
  request.sink = [&](std::string_view chunk) {
    sizes.push_back(chunk.size());
    joined.append(chunk);
  };
  // 1 << 20 is 1,048,576 bytes; the sink receives exactly that many bytes per call until the last,
  // smaller piece.
  request.sink_chunk_bytes = 1 << 20;
  HttpResponse response = perform(request);
  // When a sink is set, the body goes only to the sink and is not also kept in the response.
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1 << 20, 1 << 20, 1000}));
  EXPECT_EQ(joined, perform(get(url("/big"))).body);
}

TEST_F(HttpClientTest, ASinkThatThrowsEndsTheTransferWithItsOwnError) {
  HttpRequest request = get(url("/big"));
  request.sink_chunk_bytes = 4096;
  request.sink = [](std::string_view) { throw std::length_error("disk full"); };
  // The sink's own exception type reaches the caller; it is not wrapped in HttpError.
  EXPECT_THROW(perform(request), std::length_error);
}

TEST_F(HttpClientTest, IdleAndTotalTimeLimitsGiveTimeout) {
  HttpRequest quick = get(url("/big"));
  // idle_timeout limits the time without data, not the whole transfer: /big keeps sending, so it
  // finishes well past 500 ms of total time if need be.
  quick.idle_timeout = 500ms;
  EXPECT_EQ(perform(quick).status, 200) << "a flowing transfer is not idle";

  HttpRequest idle = get(url("/slow"));
  idle.idle_timeout = 500ms;
  EXPECT_EQ(failure_of(idle).kind(), HttpErrorKind::timeout);

  // A large upload followed by a silent server: the idle limit still applies after the request
  // body has been sent.
  HttpRequest after_body = get(url("/slow"));
  after_body.method = "POST";
  after_body.body = std::string(256 * 1024, 'x');
  after_body.add_header("Content-Type", "application/octet-stream");
  after_body.idle_timeout = 500ms;
  EXPECT_EQ(failure_of(after_body).kind(), HttpErrorKind::timeout);

  HttpRequest total = get(url("/slow"));
  // total_timeout bounds the whole call, even with no idle limit set.
  total.total_timeout = 300ms;
  EXPECT_EQ(failure_of(total).kind(), HttpErrorKind::timeout);
}

TEST_F(HttpClientTest, RequestsRunConcurrentlyOnSeveralThreads) {
  std::vector<std::future<long>> statuses;
  for (int i = 0; i < 6; ++i) {
    // Six calls at once check that perform can run on several threads concurrently.
    statuses.push_back(std::async(std::launch::async, [&] { return perform(get(url("/hello"))).status; }));
  }
  for (auto& status : statuses) EXPECT_EQ(status.get(), 200);
}

TEST(HttpClientFailure, RefusedConnectionCarriesErrnoAndNeverTheAddress) {
  // An unused port makes the connection refused. The path looks like a bot token, so the test can
  // check that the error text repeats neither the path nor the host.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/bot123:SECRET/getMe";
  HttpError error = failure_of(get(url));
  EXPECT_EQ(error.kind(), HttpErrorKind::refused);
  EXPECT_EQ(error.os_errno(), CONNECTION_REFUSED);
  EXPECT_EQ(std::string(error.what()).find("SECRET"), std::string::npos) << error.what();
  EXPECT_EQ(std::string(error.what()).find("127.0.0.1"), std::string::npos) << error.what();
}

TEST(HttpClientFailure, MalformedAddressIsAnInvalidRequest) {
  EXPECT_EQ(failure_of(get("ftp://127.0.0.1/file")).kind(), HttpErrorKind::invalid_request);
  // An unsupported scheme and an unclosed IPv6 bracket both count as malformed addresses.
  EXPECT_EQ(failure_of(get("http://[::1")).kind(), HttpErrorKind::invalid_request);
}

TEST(HttpClientFailure, KindComesFromTheCurlCode) {
  struct Case {
    CURLcode code;
    std::optional<int> os_errno;
    HttpErrorKind kind;
  };
  // CURLE_COULDNT_CONNECT is split by the OS error: ECONNREFUSED gives refused, while ENETUNREACH
  // gives connection. A failed peer verification is a certificate error, apart from other TLS
  // failures.
  const Case cases[] = {
      {CURLE_PEER_FAILED_VERIFICATION, std::nullopt, HttpErrorKind::tls_certificate},
      {CURLE_SSL_CONNECT_ERROR, std::nullopt, HttpErrorKind::tls},
      {CURLE_OPERATION_TIMEDOUT, std::nullopt, HttpErrorKind::timeout},
      {CURLE_COULDNT_RESOLVE_HOST, std::nullopt, HttpErrorKind::dns},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, HttpErrorKind::refused},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, HttpErrorKind::connection},
      {CURLE_RECV_ERROR, ECONNRESET, HttpErrorKind::connection},
      {CURLE_WEIRD_SERVER_REPLY, std::nullopt, HttpErrorKind::protocol},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_curl_code(c.code, c.os_errno), c.kind) << curl_easy_strerror(c.code);
  }
}

}  // namespace
}  // namespace tarvix::common
