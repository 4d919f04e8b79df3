#include "dashboard/guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "dashboard/route_table.h"
#include "dashboard/server.h"
#include "support/process_helpers.h"

namespace tarvix::dashboard {
namespace {

// The whole guard over the wire: one row per Host × Origin × Sec-Fetch-Site × method.
TEST(LoopbackGuard, AdmitsOnlyOurHostAndSameOriginChanges) {
  RouteTable routes;
  routes.add("GET", "/x", [](const Request&) { return Response::text("lido"); });
  routes.add("POST", "/x", [](const Request&) { return Response::text("feito"); });
  Server server(routes);
  ASSERT_TRUE(server.bind(0));
  std::thread serving([&] { server.listen(); });
  for (int i = 0; i < 200 && !server.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string port = std::to_string(server.port());
  const std::string other_port = std::to_string(server.port() + 1);
  const std::string ours = "127.0.0.1:" + port;

  struct Case {
    std::string method;
    std::string host;
    std::string origin;          // empty: not sent
    std::string sec_fetch_site;  // empty: not sent
    int status;
  };
  const std::vector<Case> cases = {
      // Host, on every method.
      {"GET", ours, "", "", 200},
      {"GET", "localhost:" + port, "", "", 200},
      {"GET", "LocalHost:" + port, "", "", 200},
      {"POST", "localhost:" + port, "", "", 200},
      {"GET", "127.0.0.1", "", "", 403},
      {"GET", "127.0.0.1:" + other_port, "", "", 403},
      {"GET", "localhost", "", "", 403},
      {"GET", "rebinding.example:" + port, "", "", 403},
      {"GET", "localhost.rebinding.example:" + port, "", "", 403},
      {"GET", "[::1]:" + port, "", "", 403},
      {"GET", "0.0.0.0:" + port, "", "", 403},
      {"GET", "", "", "", 403},
      {"POST", "rebinding.example:" + port, "http://rebinding.example:" + port, "same-origin", 403},
      // Reads pass whatever the browser says about their origin (no CORS: nothing is readable).
      {"GET", ours, "http://outro.example", "cross-site", 200},
      // Changes: Origin.
      {"POST", ours, "", "", 200},  // the tray and the launcher send neither header
      {"POST", ours, "http://127.0.0.1:" + port, "", 200},
      {"POST", ours, "http://localhost:" + port, "", 200},
      {"POST", ours, "http://outro.example", "", 403},
      {"POST", ours, "null", "", 403},
      {"POST", ours, "http://127.0.0.1:" + other_port, "", 403},
      {"POST", ours, "https://127.0.0.1:" + port, "", 403},
      // Changes: Sec-Fetch-Site.
      {"POST", ours, "", "same-origin", 200},
      {"POST", ours, "", "none", 200},
      {"POST", ours, "", "same-site", 403},
      {"POST", ours, "", "cross-site", 403},
      {"POST", ours, "http://127.0.0.1:" + port, "cross-site", 403},
      {"POST", ours, "http://outro.example", "same-origin", 403},
      {"DELETE", ours, "http://outro.example", "", 403},
  };
  for (const auto& c : cases) {
    test::HttpHeaders headers = {{"Host", c.host}};
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    if (!c.sec_fetch_site.empty()) headers.emplace_back("Sec-Fetch-Site", c.sec_fetch_site);
    auto answer = test::http_request(server.port(), c.method, "/x", headers, "a=1");
    EXPECT_EQ(answer.status, c.status) << c.method << " Host=" << c.host << " Origin=" << c.origin
                                       << " Sec-Fetch-Site=" << c.sec_fetch_site;
    EXPECT_FALSE(answer.header("Access-Control-Allow-Origin"));
    if (c.status == 403) {
      EXPECT_EQ(answer.body.find("feito"), std::string::npos);
    }
  }
  server.stop();
  serving.join();
}

// The way back after a form: only the path and query of a page of this dashboard.
TEST(RefererReturn, OnlyPagesOfThisDashboard) {
  struct Case {
    std::string referer;  // empty: not sent
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8765/?view=palavras&q=pix#topo", "/?view=palavras&q=pix"},
      {"http://localhost:8765/alertas", "/alertas"},
      {"HTTP://LOCALHOST:8765?view=dashboard", "/?view=dashboard"},
      {"http://127.0.0.1:8765", "/"},
      {"", std::nullopt},
      {"http://evil.example/phish", std::nullopt},
      {"//evil.com/x", std::nullopt},
      {"/relativo", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https://127.0.0.1:8765/", std::nullopt},
      {"http://127.0.0.1:8766/", std::nullopt},
      {"http://127.0.0.1:8765@evil.com/", std::nullopt},
      {"http://127.0.0.1:8765//evil.com/x", std::nullopt},
      {"http://127.0.0.1:8765/\\evil.com", std::nullopt},
      {"http://127.0.0.1:8765/\r\nSet-Cookie: a=b", std::nullopt},
  };
  for (const auto& c : cases) {
    Request request;
    request.method = "POST";
    request.path = "/monitor/start";
    request.headers.emplace("Host", "127.0.0.1:8765");
    if (!c.referer.empty()) request.headers.emplace("Referer", c.referer);
    EXPECT_EQ(same_origin_referer(request), c.target) << c.referer;
  }
}

}  // namespace
}  // namespace tarvix::dashboard
