#include "support/process_helpers.h"

#include <httplib.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvix::test {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The acceptor on port 0 gets a port chosen by the system and closes when it leaves scope, so the
// port is free again but not reserved.
int free_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor probe(context,
                                asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

std::optional<std::string> HttpResult::header(const std::string& name) const {
  // Names were lowered when stored, so the lookup lowers too; of repeated headers, find returns
  // one of them.
  auto found = headers.find(lower(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

HttpResult http_request(int port, const std::string& method, const std::string& path,
                        const HttpHeaders& headers, const std::string& body,
                        const std::string& content_type, std::chrono::milliseconds timeout) {
  // A fresh client for each call, so no connection carries over between requests.
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  httplib::Request request;
  request.method = method;
  request.path = path;
  for (const auto& [name, value] : headers) request.headers.emplace(name, value);
  // GET and HEAD go without a body. Other methods get the body, plus content_type unless the
  // caller's headers already set Content-Type.
  if (method != "GET" && method != "HEAD") {
    request.body = body;
    if (!request.has_header("Content-Type")) request.set_header("Content-Type", content_type);
  }
  HttpResult result;
  auto answer = client.send(request);
  if (!answer) return result;
  result.status = answer->status;
  result.body = answer->body;
  for (const auto& [name, value] : answer->headers) result.headers.emplace(lower(name), value);
  return result;
}

HttpResult http_get(int port, const std::string& path, const HttpHeaders& headers) {
  return http_request(port, "GET", path, headers);
}

HttpResult http_post(int port, const std::string& path, const std::string& body,
                     const HttpHeaders& headers) {
  return http_request(port, "POST", path, headers, body);
}

TarvixProcess::TarvixProcess(Options options)
    : data_dir_(options.data_dir), port_(options.port != 0 ? options.port : free_port()) {
  std::map<std::string, std::string> env = {
      {"TARVIX_DATA_DIR", data_dir_.string()},
      {"TARVIX_PORT", std::to_string(port_)},
      {"TARVIX_DB_PATH", (data_dir_ / "monitor_bug.db").string()},
      {"TARVIX_INTERNET_PROBE_ADDRESS", "127.0.0.1:1"},
      {"TARVIX_TELEGRAM_BOT_API_BASE", "http://127.0.0.1:1"},
      {"TARVIX_TDJSON_PATH", TARVIX_TEST_FAKE_TDJSON},
      {"TARVIX_SKIP_STARTUP", "1"},
  };
  // Caller entries override defaults by name: env {"TARVIX_SKIP_STARTUP","0"} replaces the "1".
  for (const auto& [name, value] : options.env) env[name] = value;

  // argv[0] is TARVIX_TEST_BINARY, followed by options.args (by default --dashboard).
  std::vector<std::string> argv = {TARVIX_TEST_BINARY};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  platform::SpawnOptions spawn_options;
  // stdout and stderr share process.log, which output() reads whole.
  spawn_options.stdout_file = data_dir_ / "process.log";
  spawn_options.stderr_file = data_dir_ / "process.log";
  spawn_options.extra_env = std::move(env);
  spawn_options.working_dir = options.working_dir;
  process_ = platform::spawn(argv, spawn_options);
}

TarvixProcess::~TarvixProcess() {
  // A process that already ended needs nothing. Otherwise it is terminated, then killed and reaped
  // if it has not ended within 3 seconds.
  if (!process_.running()) return;
  process_.terminate();
  if (!process_.wait(std::chrono::seconds(3))) {
    process_.kill();
    process_.wait();
  }
}

bool TarvixProcess::wait_until_ready(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each poll allows 500 ms and sleeps 50 ms after a miss; a process that has ended stops the wait
  // at the next round.
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_.running()) return false;
    if (http_request(port_, "GET", "/status", {}, "", "", std::chrono::milliseconds(500)).status ==
        200) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::optional<int> TarvixProcess::wait_exit(std::chrono::milliseconds timeout) {
  return process_.wait(timeout);
}

// Reads the log as it stands at the call; empty when it cannot be read.
std::string TarvixProcess::output() const { return whole_file(data_dir_ / "process.log"); }

std::vector<std::string> TarvixProcess::thread_names() const { return thread_names_of(pid()); }

std::vector<pid_t> TarvixProcess::children() const { return child_processes(pid()); }

}  // namespace tarvix::test
