#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "dashboard/http.h"
#include "dashboard/response_hooks.h"
#include "dashboard/route_table.h"
#include "dashboard/run_dashboard.h"
#include "dashboard/server.h"
#include "dashboard/static_files.h"
#include "dashboard/templates.h"
#include "support/env_guard.h"
#include "support/process_helpers.h"
#include "support/temp_dir.h"

namespace tarvix::dashboard {
namespace {

Request make_request(const std::string& method, const std::string& path) {
  Request request;
  request.method = method;
  request.path = path;
  return request;
}

Handler echo(const std::string& name) {
  return [name](const Request& request) {
    std::string text = name;
    for (const auto& [key, value] : request.path_params) text += " " + key + "=" + value;
    return Response::text(text);
  };
}

TEST(RouteTable, MatchesPatternsMethodsAndSegmentKinds) {
  RouteTable routes;
  routes.add("GET", "/", echo("index"));
  routes.add("GET", "/status", echo("status"));
  routes.add("POST", "/monitor/<action>", echo("monitor"));
  routes.add("POST", "/alertas/<int:occurrence_id>/excluir", echo("delete"));
  routes.add("POST", "/alertas/limpar", echo("clear"));
  routes.add("GET", "/static/<path:file>", echo("static"));
  routes.add("POST", "/grupos", not_yet_available());

  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;  // empty: not checked
  };
  const std::array cases = {
      Case{"GET", "/", 200, "index"},
      Case{"HEAD", "/status", 200, "status"},
      Case{"POST", "/monitor/start", 200, "monitor action=start"},
      Case{"POST", "/monitor/qualquer", 200, "monitor action=qualquer"},
      Case{"POST", "/alertas/42/excluir", 200, "delete occurrence_id=42"},
      Case{"POST", "/alertas/limpar", 200, "clear"},
      Case{"GET", "/static/css/painel.css", 200, "static file=css/painel.css"},
      Case{"POST", "/alertas/abc/excluir", 404, ""},
      Case{"POST", "/alertas/-1/excluir", 404, ""},
      Case{"POST", "/alertas/4 2/excluir", 404, ""},
      Case{"POST", "/alertas/1234567890123456789/excluir", 404, ""},  // beyond 64 bits' reach
      Case{"POST", "/alertas//excluir", 404, ""},
      Case{"GET", "/alertas/42/excluir", 405, ""},
      Case{"POST", "/status", 405, ""},
      Case{"DELETE", "/", 405, ""},
      Case{"GET", "/monitor/start", 405, ""},
      Case{"GET", "/nada", 404, ""},
      Case{"GET", "/status/", 404, ""},
      Case{"GET", "/static/", 404, ""},
      Case{"POST", "/grupos", 404, ""},  // registered, handler not built yet
      Case{"GET", "/grupos", 405, ""},
  };
  for (const auto& c : cases) {
    Response response = routes.dispatch(make_request(c.method, c.path));
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body) << c.method << " " << c.path;
    }
  }
  EXPECT_EQ(routes.dispatch(make_request("POST", "/status")).header("Allow"), "GET");
}

TEST(DashboardPort, DecimalFromTheEnvironmentOrTheDefault) {
  test::EnvGuard env;
  env.unset("TARVIX_PORT");
  EXPECT_EQ(dashboard_port(), 8765);
  env.set("TARVIX_PORT", " 9100 ");
  EXPECT_EQ(dashboard_port(), 9100);
  for (const std::string& bad : std::vector<std::string>{"", "abc", "80a", "0", "65536", "-1"}) {
    env.set("TARVIX_PORT", bad);
    EXPECT_THROW(dashboard_port(), std::invalid_argument) << "\"" << bad << "\"";
  }
}

TEST(RouteTable, LaterRegistrationReplacesTheHandler) {
  RouteTable routes;
  routes.add("POST", "/grupos", not_yet_available());
  routes.add("POST", "/grupos", echo("groups"));
  EXPECT_EQ(routes.dispatch(make_request("POST", "/grupos")).body, "groups");
}

TEST(RouteTable, AnEscapingErrorBecomesTheGenericPageWithoutItsText) {
  RouteTable routes;
  routes.add("GET", "/falha", [](const Request&) -> Response {
    throw std::runtime_error("token 123:SEGREDO");
  });
  Response response = routes.dispatch(make_request("GET", "/falha"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body.find("SEGREDO"), std::string::npos);
}

TEST(ResponseHooks, CacheHeadersOnlyOnTheMainPage) {
  for (const std::string path : {"/", "/status", "/termos", "/static/app.js", "/x"}) {
    Response response = finish_response(make_request("GET", path), Response::html("ok"));
    bool main_page = path == "/";
    EXPECT_EQ(response.header("Cache-Control").has_value(), main_page) << path;
    EXPECT_EQ(response.header("Pragma").has_value(), main_page) << path;
    EXPECT_EQ(response.header("Expires").has_value(), main_page) << path;
  }
  Response page = Response::html("ok");
  page.set_header("cache-control", "public");
  page = prevent_stale_dashboard(make_request("GET", "/"), page);
  EXPECT_EQ(page.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(page.header("Pragma"), "no-cache");
  EXPECT_EQ(page.header("Expires"), "0");
  EXPECT_EQ(page.headers.size(), 3u);  // the old Cache-Control was replaced, not repeated
}

TEST(ResponseHooks, PolicyOnHtmlAndNosniffEverywhere) {
  Response html = finish_response(make_request("GET", "/termos"), Response::html("<p>x</p>"));
  auto policy = html.header("Content-Security-Policy");
  ASSERT_TRUE(policy);
  EXPECT_NE(policy->find("script-src 'self'"), std::string::npos);
  EXPECT_NE(policy->find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(html.header("X-Content-Type-Options"), "nosniff");

  Response json = finish_response(make_request("GET", "/status"), Response::json({{"a", 1}}));
  EXPECT_FALSE(json.header("Content-Security-Policy"));
  EXPECT_EQ(json.header("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(json.header("Access-Control-Allow-Origin"));
}

TEST(NoticeRedirect, EncodesEachParameterAndTheFragment) {
  struct Case {
    Notice notice;
    std::string location;
  };
  auto notice = [](std::string text, std::string view = "", bool onboarding = false,
                   std::string step = "", std::string fragment = "") {
    Notice n;
    n.notice = std::move(text);
    n.view = std::move(view);
    n.onboarding = onboarding;
    n.step = std::move(step);
    n.fragment = std::move(fragment);
    return n;
  };
  const std::array cases = {
      Case{notice(""), "/"},
      Case{notice("Lista de grupos atualizada.", "palavras"),
           "/?notice=Lista%20de%20grupos%20atualizada.&view=palavras"},
      Case{notice("a&b=c?d#e+f"), "/?notice=a%26b%3Dc%3Fd%23e%2Bf"},
      Case{notice("Preencha os três campos.", "", true, "api"),
           "/?notice=Preencha%20os%20tr%C3%AAs%20campos.&onboarding=1&step=api"},
      Case{notice("", "", true, "complete"), "/?onboarding=1&step=complete"},
      Case{notice("Verificado.", "notificacoes", false, "", "updates"),
           "/?notice=Verificado.&view=notificacoes#updates"},
  };
  for (const auto& c : cases) {
    Response response = notice_redirect(c.notice);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("Location"), c.location);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST(ParseUrlencoded, DecodesPairsAndKeepsRepeatedNames) {
  auto values = parse_urlencoded("keyword=pix+agora&chat_ids=-100&chat_ids=%2D5&vazio&x=%ZZ&&=v");
  EXPECT_EQ(values.find("keyword")->second, "pix agora");
  auto [begin, end] = values.equal_range("chat_ids");
  std::vector<std::string> ids;
  for (auto it = begin; it != end; ++it) ids.push_back(it->second);
  EXPECT_EQ(ids, (std::vector<std::string>{"-100", "-5"}));
  EXPECT_EQ(values.find("vazio")->second, "");
  EXPECT_EQ(values.find("x")->second, "%ZZ");
  EXPECT_EQ(values.find("")->second, "v");
}

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "static" / "css");
    std::ofstream(root_.path() / "static" / "css" / "painel.css") << "body{}";
    std::ofstream(root_.path() / "segredo.txt") << "segredo";
    std::filesystem::create_symlink(root_.path() / "segredo.txt",
                                    root_.path() / "static" / "atalho.txt");
  }
  std::filesystem::path folder() const { return root_.path() / "static"; }
  test::TempDir root_;
};

TEST_F(StaticFiles, ServesOnlyRegularFilesInsideTheFolder) {
  Response css = serve_static_file(folder(), "css/painel.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(css.content_type, "text/css; charset=utf-8");

  for (const std::string& path : std::vector<std::string>{"../segredo.txt", "css/../../segredo.txt", "./css/painel.css",
                                 "css//painel.css", "/etc/passwd", "css\\..\\..\\segredo.txt",
                                 "atalho.txt", "css", "nada.js", std::string("css/a\0b", 7)}) {
    Response response = serve_static_file(folder(), path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body.find("segredo"), std::string::npos) << path;
  }
}

TEST(Templates, EscapesValuesAndAppliesFiltersPerObject) {
  Templates templates("/nonexistent");
  templates.add_filter("br_datetime", [](const std::string& value) { return "<" + value + ">"; });
  nlohmann::json view = {
      {"title", "<b>Olá</b>"},
      {"created_at", "2024-05-01 12:00:00"},
      {"chat_id", -1001234567890},
      {"alerts", {{{"created_at", "a"}}, {{"created_at", "{{title}}"}}}},
  };
  std::string text = templates.render_text(
      "{{title}}|{{#br_datetime}}created_at{{/br_datetime}}|{{chat_id}}|"
      "{{#alerts}}[{{#br_datetime}} created_at {{/br_datetime}}]{{/alerts}}",
      view);
  EXPECT_EQ(text,
            "&lt;b&gt;Olá&lt;&#x2F;b&gt;|&lt;2024-05-01 12:00:00&gt;|-1001234567890|"
            "[&lt;a&gt;][&lt;&#123;&#123;title&#125;&#125;&gt;]");
}

TEST(Templates, AMissingTemplateFailsTheRender) {
  Templates templates("/nonexistent");
  EXPECT_THROW(templates.render("terms.html", {}), TemplateError);
}

TEST(Templates, TheTermsPageRenders) {
  Templates templates(std::filesystem::path(TARVIX_TEST_SOURCE_DIR) / "resources" / "templates");
  std::string page = templates.render("terms.html", nlohmann::json::object());
  EXPECT_NE(page.find("Termos de uso"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

// A server on a free port with routes that show what the handlers received.
class LiveServer : public ::testing::Test {
 protected:
  void SetUp() override {
    routes_.add("POST", "/eco", [](const Request& request) {
      nlohmann::json files = nlohmann::json::object();
      for (const auto& [name, file] : request.files) {
        files[name] = {{"filename", file.filename}, {"size", file.content.size()}};
      }
      nlohmann::json form = nlohmann::json::object();
      for (const auto& [name, value] : request.form) form[name].push_back(value);
      return Response::json({{"files", files}, {"form", form}, {"body_size", request.body.size()}});
    });
    routes_.add("GET", "/lento", [this](const Request&) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      return Response::text("fim");
    });
    routes_.add("GET", "/status", [](const Request&) { return Response::json({{"ok", true}}); });
    ASSERT_TRUE(server_.bind(0));
    serving_ = std::thread([this] { server_.listen(); });
    for (int i = 0; i < 200 && !server_.running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    release();
    server_.stop();
    serving_.join();
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  RouteTable routes_;
  Server server_{routes_};
  std::thread serving_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

std::string multipart(const std::string& boundary, const std::string& file_content) {
  return "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"nota\"\r\n\r\nolá\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"backup_file\"; filename=\"b.json\"\r\n"
         "Content-Type: application/json\r\n\r\n" +
         file_content + "\r\n--" + boundary + "--\r\n";
}

TEST_F(LiveServer, UploadedFilesKeepOneByteBeyondTheBackupLimit) {
  const std::string boundary = "limite123";
  for (std::size_t size : {std::size_t{10}, std::size_t{2'000'000}, std::size_t{2'500'000}}) {
    auto answer = test::http_request(server_.port(), "POST", "/eco", {},
                                     multipart(boundary, std::string(size, 'x')),
                                     "multipart/form-data; boundary=" + boundary);
    ASSERT_EQ(answer.status, 200) << size;
    auto json = nlohmann::json::parse(answer.body);
    EXPECT_EQ(json["files"]["backup_file"]["size"], std::min(size, MAX_UPLOAD_PART_BYTES));
    EXPECT_EQ(json["files"]["backup_file"]["filename"], "b.json");
    EXPECT_EQ(json["form"]["nota"][0], "olá");
  }
}

TEST_F(LiveServer, FormBodiesAreParsedAndOversizedOnesRefused) {
  std::string many_ids;
  for (int i = 0; i < 2000; ++i) many_ids += "chat_ids=-100" + std::to_string(i) + "&";
  auto answer = test::http_post(server_.port(), "/eco", many_ids + "keyword=pix");
  ASSERT_EQ(answer.status, 200);
  auto json = nlohmann::json::parse(answer.body);
  EXPECT_EQ(json["form"]["chat_ids"].size(), 2000u);
  EXPECT_EQ(json["form"]["keyword"][0], "pix");

  auto too_large = test::http_post(server_.port(), "/eco", std::string(MAX_BODY_BYTES + 1, 'a'));
  EXPECT_EQ(too_large.status, 413);
}

TEST_F(LiveServer, StatusAnswersWhileAnotherRequestIsHeld) {
  auto held = std::async(std::launch::async, [this] {
    return test::http_request(server_.port(), "GET", "/lento", {}, "", "",
                              std::chrono::seconds(15));
  });
  {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(5), [this] { return entered_; }));
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(test::http_get(server_.port(), "/status").status, 200);
  release();
  EXPECT_EQ(held.get().body, "fim");
}

TEST_F(LiveServer, WrongMethodsAndUnknownMethodsGetPagesWithoutDetails) {
  auto wrong = test::http_request(server_.port(), "PATCH", "/eco");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("Allow"), "POST");
  EXPECT_EQ(wrong.header("X-Content-Type-Options"), "nosniff");

  auto unknown = test::http_request(server_.port(), "FOO", "/eco");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_FALSE(unknown.body.empty());
  EXPECT_FALSE(unknown.header("EXCEPTION_WHAT"));
}

}  // namespace
}  // namespace tarvix::dashboard
