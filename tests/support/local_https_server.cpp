/*
 * Runs an httplib server on a loopback port in a background thread. It uses TLS with a certificate
 * from a fresh test CA, or plain HTTP. Every GET and POST goes to Impl::serve, which records the
 * request and looks up a handler by exact path, answering 404 when none is registered. Handlers
 * and the request log sit in Impl behind one mutex, because requests arrive on pool threads. The
 * destructor stops the server, joins the thread and deletes the key folder.
 */
#include "support/local_https_server.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/test_certificate.h"

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;

// The unsigned cast keeps tolower defined for bytes above 127.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

fs::path make_test_ca(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  return make_certificate_authority(folder, name).cert_file;
}

// Held through impl_: the route lambdas and the listening thread capture its raw address, which
// stays valid until the destructor has joined the thread.
struct LocalHttpsServer::Impl {
  fs::path resource_dir;
  fs::path secrets_dir;
  std::unique_ptr<httplib::Server> server;
  bool tls = true;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, Handler> handlers;
  std::vector<ServedRequest> requests;

  // Records the request, then copies the handler under the lock and calls it outside the lock, so
  // a slow handler does not block route() or requests(). Example: target "/a?x=1&x=2" gives path
  // "/a", two query entries and raw_query "x=1&x=2".
  void serve(const httplib::Request& request, httplib::Response& response) {
    ServedRequest served;
    served.path = request.path;
    for (const auto& [name, value] : request.params) served.query.emplace(name, value);
    // Names are lower-cased into a map, so of repeated headers only the one met last survives.
    for (const auto& [name, value] : request.headers) served.headers[lower(name)] = value;
    auto question = request.target.find('?');
    if (question != std::string::npos) served.raw_query = request.target.substr(question + 1);
    Handler handler;
    {
      std::lock_guard lock(mutex);
      requests.push_back(served);
      auto found = handlers.find(request.path);
      if (found != handlers.end()) handler = found->second;
    }
    if (!handler) {
      response.status = 404;
      return;
    }
    Reply reply = handler(served);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    // httplib asks for the rest of the body from an offset. Each call fills at most 65536 bytes of
    // the buffer shared across calls and writes just that piece. Example: a 100000-byte body goes
    // out as 65536 bytes, then 34464.
    if (reply.stream) {
      auto stream = reply.stream;
      response.set_content_provider(reply.streamed_length, reply.content_type,
                                    [stream, buffer = std::make_shared<std::vector<char>>(1 << 16)](
                                        size_t offset, size_t length, httplib::DataSink& sink) {
                                      size_t piece = std::min(length, buffer->size());
                                      stream(offset, buffer->data(), piece);
                                      return sink.write(buffer->data(), piece);
                                    });
    } else {
      response.set_content(reply.body, reply.content_type.c_str());
    }
  }
};

LocalHttpsServer::LocalHttpsServer(const fs::path& resource_dir, Scheme scheme)
    : impl_(std::make_unique<Impl>()) {
  impl_->resource_dir = resource_dir;
  impl_->tls = scheme == Scheme::https;
  if (impl_->tls) {
    // Keys go to a sibling folder, for example res becomes res-server-keys, so the resource folder
    // gets only the CA certificate. The destructor deletes this folder.
    impl_->secrets_dir =
        resource_dir.parent_path() / (resource_dir.filename().string() + "-server-keys");
    fs::create_directories(impl_->secrets_dir);
    const fs::path& dir = impl_->secrets_dir;
    const TestCertificate ca = make_certificate_authority(dir, "tarvix-test-ca");
    const TestCertificate served = issue_server_certificate(ca, dir);
    fs::create_directories(resource_dir);
    // Overwrites, so reusing a folder replaces a bundle from an earlier CA.
    fs::copy_file(ca.cert_file, resource_dir / "ca-bundle.pem",
                  fs::copy_options::overwrite_existing);
    impl_->server = std::make_unique<httplib::SSLServer>(served.cert_file.string().c_str(),
                                                         served.key_file.string().c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  if (!impl_->server->is_valid()) throw std::runtime_error("test server could not start");
  // Up to eight requests are served at once, so one held or streaming request does not stall the
  // rest.
  impl_->server->new_task_queue = [] { return new httplib::ThreadPool(8); };
  auto serve = [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    impl->serve(request, response);
  };
  // ".*" sends every path to serve, which does its own exact lookup.
  impl_->server->Get(".*", serve);
  impl_->server->Post(".*", serve);
  // Port 0 asks the system for a free port; a value of 0 or less means binding failed.
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("test HTTPS server could not bind");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server->listen_after_bind(); });
  // A stop() that comes before the listening loop has begun is lost, and the destructor would
  // then wait forever on accept().
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // After five seconds the constructor returns anyway, without throwing.
  while (!impl_->server->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

LocalHttpsServer::~LocalHttpsServer() {
  // stop() ends listen_after_bind, so the join returns. Errors from removing the keys are ignored.
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  std::error_code ignored;
  if (!impl_->secrets_dir.empty()) fs::remove_all(impl_->secrets_dir, ignored);
}

// A later route for the same path replaces the earlier handler; a request already inside a handler
// keeps its own copy.
void LocalHttpsServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[path] = std::move(handler);
}

std::string LocalHttpsServer::url(const std::string& path) const {
  // A TLS client checks the name against the certificate by its DNS names (Schannel only by
  // them), so HTTPS goes to "localhost"; the server listens on 127.0.0.1, where it resolves.
  return (impl_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(impl_->port) +
         path;
}

int LocalHttpsServer::port() const { return impl_->port; }

fs::path LocalHttpsServer::ca_bundle() const { return impl_->resource_dir / "ca-bundle.pem"; }

std::vector<ServedRequest> LocalHttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Counts by exact path with the query left out: "/a?x=1" counts under "/a".
std::size_t LocalHttpsServer::request_count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t count = 0;
  for (const auto& request : impl_->requests) count += request.path == path ? 1 : 0;
  return count;
}

}  // namespace tarvix::test
