/*
 * Exercises the dashboard's HTTP layer from route matching down to raw socket bytes. The first
 * tests are unit tests: RouteTable dispatch with typed path segments, the port read from
 * TARVIX_PORT, the hooks that add cache and security headers, notice redirects, urlencoded
 * parsing, static files with revalidation, and rendering with {{...}} tags. LiveServer then binds
 * a Server to a free port on a background thread. Its echo, blocking and counting handlers let a
 * test see what a handler received and whether it ran at all. RawConnection writes hand-made
 * requests over loopback to probe framing, size limits and timeouts that ordinary clients never
 * produce.
 */
#include "dashboard/server.h"

#include <gtest/gtest.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "dashboard/http.h"
#include "dashboard/response_hooks.h"
#include "dashboard/route_table.h"
#include "dashboard/run_dashboard.h"
#include "dashboard/static_files.h"
#include "dashboard/templates.h"
#include "platform/os.h"
#include "support/env_guard.h"
#include "support/process_helpers.h"
#include "support/temp_dir.h"

namespace tarvix::dashboard {
namespace {

// Only the method and path are set; headers, body and path parameters stay empty.
Request make_request(const std::string& method, const std::string& path) {
  Request request;
  request.method = method;
  request.path = path;
  return request;
}

// The handler answers with the name followed by " key=value" for each captured path parameter, so
// "POST /monitor/start" yields "monitor action=start". That shows both which route matched and
// what it captured.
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
  // Each listed form of <int:> segment answers 404: letters, a sign, a space, an empty segment or
  // the long number. A path that matches a pattern only under another method answers 405, HEAD is
  // served by the GET route, and a trailing slash or an empty <path:> segment matches nothing.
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
  // The body is compared only when a case gives one, so the 404 and 405 cases check the status
  // alone.
  for (const auto& c : cases) {
    Response response = routes.dispatch(make_request(c.method, c.path));
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body) << c.method << " " << c.path;
    }
  }
  // The 405 answer names the methods registered for that path in Allow, here GET alone.
  EXPECT_EQ(routes.dispatch(make_request("POST", "/status")).header("Allow"), "GET");
}

// Unset or empty gives 8765 and surrounding spaces are trimmed. Letters, trailing junk, 0, values
// above 65535 and negatives throw invalid_argument.
TEST(DashboardPort, DecimalFromTheEnvironmentOrTheDefault) {
  test::EnvGuard env;
  env.unset("TARVIX_PORT");
  EXPECT_EQ(dashboard_port(), 8765);
  env.set("TARVIX_PORT", "");  // an empty variable reads as unset
  EXPECT_EQ(dashboard_port(), 8765);
  env.set("TARVIX_PORT", " 9100 ");
  EXPECT_EQ(dashboard_port(), 9100);
  for (const std::string& bad : std::vector<std::string>{"abc", "80a", "0", "65536", "-1"}) {
    env.set("TARVIX_PORT", bad);
    EXPECT_THROW(dashboard_port(), std::invalid_argument) << "\"" << bad << "\"";
  }
}

// A second add for the same method and pattern replaces the first handler instead of adding a
// competing route.
TEST(RouteTable, LaterRegistrationReplacesTheHandler) {
  RouteTable routes;
  routes.add("POST", "/grupos", not_yet_available());
  routes.add("POST", "/grupos", echo("groups"));
  EXPECT_EQ(routes.dispatch(make_request("POST", "/grupos")).body, "groups");
}

// A handler's exception turns into a 500 whose body never contains the exception message.
TEST(RouteTable, AnEscapingErrorBecomesTheGenericPageWithoutItsText) {
  RouteTable routes;
  routes.add("GET", "/falha",
             [](const Request&) -> Response { throw std::runtime_error("token 123:SEGREDO"); });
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
  // The lowercase name is still treated as Cache-Control and replaced, which leaves exactly three
  // headers.
  page.set_header("cache-control", "public");
  page = prevent_stale_dashboard(make_request("GET", "/"), page);
  EXPECT_EQ(page.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(page.header("Pragma"), "no-cache");
  EXPECT_EQ(page.header("Expires"), "0");
  EXPECT_EQ(page.headers.size(), 3u);  // the old Cache-Control was replaced, not repeated
}

// The Content-Security-Policy goes on HTML answers only, while nosniff goes on every answer and no
// CORS header is added to JSON.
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

// The Location is "/" followed by notice, view, onboarding=1 and step in that order, each left out
// when empty or false, with "#fragment" last. Spaces become %20, the reserved characters & = ? # +
// are escaped, and UTF-8 bytes are escaped one by one (ê gives %C3%AA). Every answer is a 302 with
// an empty body.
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
  // The result is a multimap: '+' decodes to a space, %2D to '-', and repeated names keep every
  // value in order. A name without '=' maps to "", an invalid escape like %ZZ stays as written,
  // and an empty name is kept.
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
    // painel.css sits inside the served folder and segredo.txt sits one level above it, so any
    // escape from the folder would expose "segredo".
    std::filesystem::create_directories(root_.path() / "static" / "css");
    std::ofstream(root_.path() / "static" / "css" / "painel.css") << "body{}";
    std::ofstream(root_.path() / "segredo.txt") << "segredo";
    // A link out of the folder. Windows makes symbolic links for privileged users only (and the
    // mingw runtime not at all): there "atalho.txt" stays a missing file.
    std::error_code no_links;
    std::filesystem::create_symlink(root_.path() / "segredo.txt",
                                    root_.path() / "static" / "atalho.txt", no_links);
    // Elsewhere the link must exist, or the symlink case would only test a missing file.
    if (platform::build_os() != platform::Os::windows) {
      ASSERT_FALSE(no_links) << no_links.message();
    }
  }
  std::filesystem::path folder() const { return root_.path() / "static"; }
  test::TempDir root_;
};

TEST_F(StaticFiles, ServesOnlyRegularFilesInsideTheFolder) {
  Response css = serve_static_file(folder(), "css/painel.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(css.content_type, "text/css; charset=utf-8");

  // Each path must give 404 and never the outside file's text: parent steps, "./", doubled or back
  // slashes, an absolute path, the symlink, a directory, a missing file and an embedded NUL. The
  // NUL is kept by building that string with an explicit length of 7.
  for (const std::string& path :
       std::vector<std::string>{"../segredo.txt", "css/../../segredo.txt", "./css/painel.css",
                                "css//painel.css", "/etc/passwd", "css\\..\\..\\segredo.txt",
                                "atalho.txt", "css", "nada.js", std::string("css/a\0b", 7)}) {
    Response response = serve_static_file(folder(), path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body.find("segredo"), std::string::npos) << path;
  }
}

// Static files are revalidated, not downloaded again: a validator on every answer, 304 when
// the browser's copy is current, the whole file when it is not.
TEST_F(StaticFiles, AnswersRevalidationWithNotModified) {
  // The first answer carries ETag, Last-Modified and "no-cache", so browsers keep the file but ask
  // again each time.
  Response first = serve_static_file(folder(), "css/painel.css");
  ASSERT_EQ(first.status, 200);
  auto tag = first.header("ETag");
  auto modified = first.header("Last-Modified");
  ASSERT_TRUE(tag && modified);
  EXPECT_EQ(first.header("Cache-Control"), "no-cache");

  struct Case {
    std::string name;
    std::string header;
    std::string value;
    int status;
  };
  // If-None-Match matches an exact tag, a tag inside a comma list, or its weak W/ form.
  // If-Modified-Since equal to the file's date gives 304, while an older or unreadable date sends
  // the whole file. A 304 has an empty body but the same ETag.
  const std::array cases = {
      Case{"same tag", "If-None-Match", *tag, 304},
      Case{"tag in a list", "If-None-Match", "\"velho\", " + *tag, 304},
      Case{"weak form of the tag", "If-None-Match", "W/" + *tag, 304},
      Case{"other tag", "If-None-Match", "\"velho\"", 200},
      Case{"same date", "If-Modified-Since", *modified, 304},
      Case{"older date", "If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT", 200},
      Case{"unreadable date", "If-Modified-Since", "ontem", 200},
  };
  for (const auto& c : cases) {
    Request request = make_request("GET", "/static/css/painel.css");
    request.headers.emplace(c.header, c.value);
    Response response = serve_static_file(folder(), "css/painel.css", request);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.status == 304 ? "" : "body{}") << c.name;
    EXPECT_EQ(response.header("ETag"), tag) << c.name;
  }

  // The pause puts the rewrite at a later time than the first read; after it the old tag no longer
  // matches, so the new content comes back with a new ETag.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(folder() / "css" / "painel.css") << "body{color:red}";
  Request request = make_request("GET", "/static/css/painel.css");
  request.headers.emplace("If-None-Match", *tag);
  Response changed = serve_static_file(folder(), "css/painel.css", request);
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "body{color:red}");
  EXPECT_NE(changed.header("ETag"), tag);
}

TEST(Templates, EscapesValuesAndAppliesFiltersPerObject) {
  Templates templates("/nonexistent");
  // The filter wraps its input in angle brackets, so the expected text shows where a filter ran
  // and that its output was escaped afterwards.
  templates.add_filter("br_datetime", [](const std::string& value) { return "<" + value + ">"; });
  nlohmann::json view = {
      {"title", "<b>Olá</b>"},
      {"created_at", "2024-05-01 12:00:00"},
      {"chat_id", -1001234567890},
      {"alerts", {{{"created_at", "a"}}, {{"created_at", "{{title}}"}}}},
  };
  // {{name}} values are HTML-escaped, '/' included, as &#x2F;. A filter section looks up the
  // trimmed name inside it in the current object, so within {{#alerts}} it uses each element's
  // created_at. Tags inside a value such as "{{title}}" are not expanded but escaped as &#123; and
  // &#125;. Large integers print in full.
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
  // A template that cannot be found throws TemplateError instead of rendering an empty page.
  EXPECT_THROW(templates.render("terms.html", {}), TemplateError);
}

TEST(Templates, TheTermsPageRenders) {
  Templates templates(std::filesystem::path(TARVIX_TEST_SOURCE_DIR) / "resources" / "templates");
  std::string page = templates.render("terms.html", nlohmann::json::object());
  EXPECT_NE(page.find("Termos de uso"), std::string::npos);
  // The real terms template must render with the word count of its title and carry no script tag.
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

// A server on a free port with routes that show what the handlers received.
class LiveServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports each file's filename and size, every form value as an array per name, and the raw
    // body size, so tests can see what reached the handler.
    Handler echo_request = [](const Request& request) {
      nlohmann::json files = nlohmann::json::object();
      for (const auto& [name, file] : request.files) {
        files[name] = {{"filename", file.filename}, {"size", file.content.size()}};
      }
      nlohmann::json form = nlohmann::json::object();
      for (const auto& [name, value] : request.form) form[name].push_back(value);
      return Response::json({{"files", files}, {"form", form}, {"body_size", request.body.size()}});
    };
    // The last argument lists the file fields this route reads; the multipart tests show that
    // files under other names are dropped.
    routes_.add("POST", "/eco", echo_request, {"backup_file"});
    // Sets entered_, wakes the test, then blocks until released_ or 10 seconds pass, keeping one
    // request busy on purpose.
    routes_.add("GET", "/lento", [this](const Request&) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      return Response::text("fim");
    });
    routes_.add("GET", "/status", [](const Request&) { return Response::json({{"ok", true}}); });
    // Counts calls, so framing tests can prove that a refused request never reached a handler.
    routes_.add("POST", "/grupos", [this](const Request& request) {
      ++groups_calls_;
      return Response::json({{"form", request.form}, {"body", request.body}});
    });
    // Port 0 lets the system pick a free port, which the tests read back through server_.port().
    ASSERT_TRUE(server_.bind(0));
    serving_ = std::thread([this] { server_.listen(); });
    // Waits at most about two seconds (200 × 10 ms) for listen to start; the setup goes on even if
    // running() never turns true.
    for (int i = 0; i < 200 && !server_.running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    // Releasing first lets a held /lento handler return at once instead of sitting out its
    // 10-second wait during shutdown.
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
  std::atomic<int> groups_calls_ = 0;
};

// A connected socket to the server, for requests that no well-behaved client would send.
class RawConnection {
 public:
  // A failed connect is recorded rather than thrown; each test asserts connected() before sending.
  explicit RawConnection(int port) {
    asio::error_code error;
    socket_.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, error);
    connected_ = !error;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    asio::error_code error;
    // True only when every byte was written and no error occurred.
    return asio::write(socket_, asio::buffer(bytes), error) == bytes.size() && !error;
  }
  void finish_sending() {
    asio::error_code error;
    // Closing the sending side tells the server that no more bytes will come; any error is
    // ignored.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  }
  // Whatever arrives until the server closes or `timeout` passes without a byte.
  std::string receive(std::chrono::milliseconds timeout) {
    std::string received;
    char buffer[4096];
    for (;;) {
      bool done = false;
      asio::error_code error;
      std::size_t count = 0;
      // Each round starts one asynchronous read and runs the context for at most `timeout`; the
      // handler records the result and sets done.
      socket_.async_read_some(asio::buffer(buffer), [&](asio::error_code e, std::size_t n) {
        done = true;
        error = e;
        count = n;
      });
      // The context has to be restarted before each run, because the previous run_for or run left
      // it stopped.
      context_.restart();
      context_.run_for(timeout);
      if (!done) {  // quiet for the whole time: the read is abandoned
        // Cancelling and then running to completion makes the pending handler fire before `buffer`
        // goes out of scope. If the read finished in the meantime, its error is clear and its
        // bytes are kept.
        socket_.cancel();
        context_.restart();
        context_.run();
        if (!error) received.append(buffer, count);  // bytes that came in while cancelling
        return received;
      }
      // Any error, end of stream included, is taken as the server having closed the connection.
      if (error) {
        closed_ = true;
        return received;
      }
      received.append(buffer, count);
    }
  }
  bool closed_by_server() const { return closed_; }

 private:
  asio::io_context context_;
  asio::ip::tcp::socket socket_{context_};
  bool connected_ = false;
  bool closed_ = false;
};

// The status code of the first answer in `received`; 0 when there is none.
int status_of(const std::string& received) {
  // "HTTP/1.1 " is nine characters, so the code sits at offsets 9 to 11 and needs at least 12
  // characters.
  if (!received.starts_with("HTTP/1.1 ") || received.size() < 12) return 0;
  return std::stoi(received.substr(9, 3));
}

// Builds a text field "nota" and a backup_file part named b.json holding file_content, then the
// closing delimiter.
std::string multipart(const std::string& boundary, const std::string& file_content) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"nota\"\r\n\r\nolá\r\n--" +
         boundary +
         "\r\nContent-Disposition: form-data; name=\"backup_file\"; filename=\"b.json\"\r\n"
         "Content-Type: application/json\r\n\r\n" +
         file_content + "\r\n--" + boundary + "--\r\n";
}

TEST_F(LiveServer, UploadedFilesKeepOneByteBeyondTheBackupLimit) {
  const std::string boundary = "limite123";
  // Sizes of 10, 2,000,000 and 2,500,000 bytes each answer 200. The stored file is cut to
  // MAX_UPLOAD_PART_BYTES while its name and the text field stay intact.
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

// A multipart body keeps only what its route reads: the first file of each name the route
// takes, and text fields up to the form limit; files the route does not read are dropped as they
// arrive, and a body of too many parts or too much text is refused.
TEST_F(LiveServer, MultipartKeepsOnlyWhatTheRouteReads) {
  const std::string boundary = "limite123";
  auto part = [&](const std::string& name, const std::string& filename,
                  const std::string& content) {
    std::string disposition = "form-data; name=\"" + name + "\"";
    if (!filename.empty()) disposition += "; filename=\"" + filename + "\"";
    return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + content +
           "\r\n";
  };
  auto post = [&](const std::string& parts) {
    return test::http_request(server_.port(), "POST", "/eco", {},
                              parts + "--" + boundary + "--\r\n",
                              "multipart/form-data; boundary=" + boundary);
  };

  // Of the two backup_file parts only the first, a.json with 8 bytes, is kept. The twenty
  // 100,000-byte files under other names are dropped, so "files" holds backup_file alone.
  std::string mixed =
      part("backup_file", "a.json", "primeiro") + part("backup_file", "b.json", "segundo");
  for (int i = 0; i < 20; ++i)
    mixed += part("outro" + std::to_string(i), "x.bin", std::string(100'000, 'x'));
  mixed += part("nota", "", "olá");
  auto kept = post(mixed);
  ASSERT_EQ(kept.status, 200);
  auto json = nlohmann::json::parse(kept.body);
  EXPECT_EQ(json["files"],
            (nlohmann::json{{"backup_file", {{"filename", "a.json"}, {"size", 8}}}}));
  EXPECT_EQ(json["form"]["nota"][0], "olá");

  std::string many;
  // One part more than MAX_MULTIPART_PARTS is refused with 413.
  for (std::size_t i = 0; i <= MAX_MULTIPART_PARTS; ++i) many += part("chat_ids", "", "1");
  EXPECT_EQ(post(many).status, 413);
  // Each text field alone is just over half of MAX_BODY_BYTES, and together they exceed it, so the
  // limit counts all text fields rather than each one.
  EXPECT_EQ(post(part("a", "", std::string(MAX_BODY_BYTES / 2 + 1, 'a')) +
                 part("b", "", std::string(MAX_BODY_BYTES / 2 + 1, 'b')))
                .status,
            413);
}

TEST_F(LiveServer, FormBodiesAreParsedAndOversizedOnesRefused) {
  std::string many_ids;
  // 2000 repeated chat_ids must all arrive, so repeats are not capped below the body limit.
  for (int i = 0; i < 2000; ++i) many_ids += "chat_ids=-100" + std::to_string(i) + "&";
  auto answer = test::http_post(server_.port(), "/eco", many_ids + "keyword=pix");
  ASSERT_EQ(answer.status, 200);
  auto json = nlohmann::json::parse(answer.body);
  EXPECT_EQ(json["form"]["chat_ids"].size(), 2000u);
  EXPECT_EQ(json["form"]["keyword"][0], "pix");

  // A body one byte over MAX_BODY_BYTES is refused with 413.
  auto too_large = test::http_post(server_.port(), "/eco", std::string(MAX_BODY_BYTES + 1, 'a'));
  EXPECT_EQ(too_large.status, 413);
}

TEST_F(LiveServer, StatusAnswersWhileAnotherRequestIsHeld) {
  // The 15-second client timeout outlasts the handler's own 10-second wait, so the held request
  // can only end by being released.
  auto held = std::async(std::launch::async, [this] {
    return test::http_request(server_.port(), "GET", "/lento", {}, "", "",
                              std::chrono::seconds(15));
  });
  {
    std::unique_lock lock(mutex_);
    // Waiting until the handler has entered ensures that /lento really occupies the server while
    // /status is probed.
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(5), [this] { return entered_; }));
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(test::http_get(server_.port(), "/status").status, 200);
  release();
  EXPECT_EQ(held.get().body, "fim");
}

TEST_F(LiveServer, WrongMethodsAndUnknownMethodsGetPagesWithoutDetails) {
  // PATCH is a known method that the route lacks, so the answer is 405 with Allow and nosniff; FOO
  // is no method at all and gets 400.
  auto wrong = test::http_request(server_.port(), "PATCH", "/eco");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("Allow"), "POST");
  EXPECT_EQ(wrong.header("X-Content-Type-Options"), "nosniff");

  auto unknown = test::http_request(server_.port(), "FOO", "/eco");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_FALSE(unknown.body.empty());
  // The 400 page has a body but exposes no exception header.
  EXPECT_FALSE(unknown.header("EXCEPTION_WHAT"));
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // Searching resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each request is sent raw ("{host}" stands for this server's address); "half-closed" stops
// sending afterwards, as a client that gave up mid-body. A refused request never reaches the
// handler, so the selection it would have changed stays as it was.
TEST_F(LiveServer, BrokenBodiesAndRepeatedHeadersEndBeforeAnyHandler) {
  const std::string form = "keyword=pix&chat_ids=-1001&chat_ids=-1002&chat_ids=-1003xx";  // 59
  const std::string head =
      "POST /grupos HTTP/1.1\r\nHost: {host}\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Case {
    std::string name;
    std::string request;
    bool half_closed;
    int status;
  };
  // Malformed lengths, conflicting lengths, bad chunk sizes, unknown codings, chunked combined
  // with a length, and duplicate Host, Origin or Sec-Fetch-Site headers answer 400. A declared
  // length or chunk size beyond the limit, even one too large for 64 bits, answers 413. In the
  // half-closed cases the server sees the stream end before the declared body is complete.
  const std::array cases = {
      Case{"truncated body", head + "Content-Length: 59\r\n\r\n" + form.substr(0, 35), true, 400},
      Case{"declared over the limit", head + "Content-Length: 67108865\r\n\r\n" + form, false, 413},
      Case{"negative length", head + "Content-Length: -1\r\n\r\n" + form, false, 400},
      Case{"length beyond 64 bits", head + "Content-Length: 18446744073709551617\r\n\r\n" + form,
           false, 413},
      Case{"length of 100 GB", head + "Content-Length: 99999999999\r\n\r\n" + form, false, 413},
      Case{"length with a sign", head + "Content-Length: +59\r\n\r\n" + form, false, 400},
      Case{"two different lengths",
           head + "Content-Length: 59\r\nContent-Length: 11\r\n\r\n" + form, false, 400},
      Case{"chunk size zz",
           head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nkeyword=pix\r\n0\r\n\r\n", false, 400},
      Case{"chunk size -5",
           head + "Transfer-Encoding: chunked\r\n\r\n-5\r\nkeyword=pix\r\n0\r\n\r\n", false, 400},
      Case{"huge chunk size",
           head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\nkeyword=pix\r\n",
           false, 413},
      Case{"missing final chunk", head + "Transfer-Encoding: chunked\r\n\r\nb\r\nkeyword=pix\r\n",
           true, 400},
      Case{"unknown transfer coding",
           head + "Transfer-Encoding: xchunked\r\nContent-Length: 11\r\n\r\nkeyword=pix", false,
           400},
      Case{"chunked and a length",
           head + "Transfer-Encoding: chunked\r\nContent-Length: "
                  "11\r\n\r\nb\r\nkeyword=pix\r\n0\r\n\r\n",
           false, 400},
      Case{"two Host headers", head + "Host: evil.com\r\nContent-Length: 11\r\n\r\nkeyword=pix",
           false, 400},
      Case{"two Origin headers",
           head + "Origin: http://{host}\r\nOrigin: http://evil.com\r\nContent-Length: 11\r\n\r\n"
                  "keyword=pix",
           false, 400},
      Case{"two Sec-Fetch-Site headers",
           head + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n"
                  "Content-Length: 11\r\n\r\nkeyword=pix",
           false, 400},
  };
  // Substituting the real loopback address and port makes the single Host header in each request
  // match this server.
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  for (const auto& c : cases) {
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.connected());
    connection.send(replace_all(c.request, "{host}", host));
    if (c.half_closed) connection.finish_sending();
    // If nothing arrives within three seconds, status_of returns 0 and the case fails, so a server
    // that keeps waiting shows up here.
    EXPECT_EQ(status_of(connection.receive(std::chrono::seconds(3))), c.status) << c.name;
  }
  // groups_calls_ still at zero proves that none of the refused requests reached the /grupos
  // handler.
  EXPECT_EQ(groups_calls_, 0);
}

// The same frame passes well-formed bodies whole, however they are framed, and a POST without
// any body answers at once instead of waiting for more bytes.
TEST_F(LiveServer, WellFramedBodiesReachTheHandler) {
  const std::string head =
      "POST /grupos HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string body;
  };
  // The chunked case checks that the coding name is matched regardless of case, that chunk
  // extensions are skipped and that trailers are accepted. With no length or a length of 0 the
  // handler gets an empty body.
  const std::array cases = {
      Case{"length", head + "Content-Length: 11\r\n\r\nkeyword=pix", "keyword=pix"},
      Case{"chunked",
           head + "Transfer-Encoding: Chunked\r\n\r\n4;ext=1\r\nkeyw\r\n7\r\nord=pix\r\n"
                  "0\r\nTrailer: x\r\n\r\n",
           "keyword=pix"},
      Case{"no length", head + "\r\n", ""},
      Case{"length zero", head + "Content-Length: 0\r\n\r\n", ""},
  };
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  for (const auto& c : cases) {
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.connected());
    connection.send(replace_all(c.request, "{host}", host));
    // Far below the five seconds a server waiting for the end of the body would take.
    std::string answer = connection.receive(std::chrono::seconds(2));
    ASSERT_EQ(status_of(answer), 200) << c.name;
    // The JSON body starts after the first blank line that ends the headers.
    auto json = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
    EXPECT_EQ(json["body"], c.body) << c.name;
  }
  // Each well-framed request reached the handler exactly once.
  EXPECT_EQ(groups_calls_, static_cast<int>(cases.size()));
}

// Clients that trickle their request head one line at a time neither keep /status from
// answering nor hold their connection beyond the time allowed for a head.
TEST_F(LiveServer, SlowClientsNeitherStarveStatusNorStayForever) {
  constexpr int SLOW_CLIENTS = 100;
  std::vector<std::unique_ptr<RawConnection>> slow;
  // Each of the 100 connections sends only a request line, leaving its head unfinished.
  for (int i = 0; i < SLOW_CLIENTS; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_.port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET /status HTTP/1.1\r\n");
  }
  std::atomic<bool> trickling = true;
  // Adds one header line per second to every slow connection for up to ten seconds, so no head is
  // ever completed.
  std::thread trickle([&] {
    for (int line = 0; trickling && line < 10; ++line) {
      for (auto& connection : slow) connection->send("X-Lento: " + std::to_string(line) + "\r\n");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  const auto started = std::chrono::steady_clock::now();
  // Four probes 500 ms apart, each with a two-second limit, must all be answered while the slow
  // heads are pending.
  for (int probe = 0; probe < 4; ++probe) {
    auto answer =
        test::http_request(server_.port(), "GET", "/status", {}, "", "", std::chrono::seconds(2));
    EXPECT_EQ(answer.status, 200) << "probe " << probe;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Past the time allowed for a head, every slow connection has been closed by the server.
  std::this_thread::sleep_until(started + std::chrono::seconds(7));
  int closed = 0;
  for (auto& connection : slow) {
    // A short read collects anything pending and shows whether the server has ended the
    // connection.
    connection->receive(std::chrono::milliseconds(10));
    if (connection->closed_by_server()) ++closed;
  }
  // Stopping the loop before joining keeps the trickle thread from sending for its full ten
  // seconds.
  trickling = false;
  trickle.join();
  EXPECT_EQ(closed, SLOW_CLIENTS);
}

// On loopback compressing costs more time than sending: answers leave uncompressed whatever the
// browser accepts.
TEST_F(LiveServer, AnswersGoUncompressed) {
  // The route is added while the server is already running, and the request below still reaches
  // it.
  routes_.add("GET", "/pagina",
              [](const Request&) { return Response::html(std::string(80'000, 'a')); });
  auto answer =
      test::http_get(server_.port(), "/pagina", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.header("Content-Encoding"));
  EXPECT_EQ(answer.body.size(), 80'000u);
}

}  // namespace
}  // namespace tarvix::dashboard
