#include "dashboard/server.h"

#include <httplib.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <set>

#include "dashboard/chunked_body.h"
#include "dashboard/connection_front.h"
#include "dashboard/guard.h"
#include "dashboard/request_head.h"
#include "dashboard/response_hooks.h"
#include "platform/listen_socket.h"

namespace tarvix::dashboard {
namespace {

constexpr const char* ANY_PATH = ".*";
constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 100;
// How long a request thread reads and drops what a client still sends after its last answer.
constexpr std::chrono::milliseconds LINGER_TIME{250};

enum class BodyRead { complete, too_large, broken };

// The request as the library sees it: the checked head, then the body exactly as framed, ending
// where the body ends (a POST without a length has an empty body, at once). A chunked body
// reaches the library decoded.
class BodyStream : public httplib::Stream {
 public:
  BodyStream(Connection& connection, const HeadCheck& head)
      : connection_(connection),
        head_(head.forwarded),
        framing_(head.framing),
        length_left_(head.length),
        chunked_(MAX_REQUEST_BYTES) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }

  ssize_t read(char* data, std::size_t size) override {
    if (head_offset_ < head_.size()) {
      std::size_t count = std::min(size, head_.size() - head_offset_);
      std::copy_n(head_.data() + head_offset_, count, data);
      head_offset_ += count;
      return static_cast<ssize_t>(count);
    }
    switch (framing_) {
      case BodyFraming::none:
        return 0;
      case BodyFraming::length: {
        if (length_left_ == 0) return 0;
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length_left_, size));
        ssize_t got = connection_.read(data, wanted);
        if (got <= 0) {
          broken_ = true;
          return -1;
        }
        length_left_ -= static_cast<std::uint64_t>(got);
        return got;
      }
      case BodyFraming::chunked:
        return chunked_.read(connection_, data, size);
    }
    return -1;
  }

  ssize_t write(const char* data, std::size_t size) override {
    return connection_.write_all(data, size) ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    platform::socket_address(connection_.fd(), platform::SocketEnd::peer, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::socket_address(connection_.fd(), platform::SocketEnd::local, ip, port);
  }
  socket_t socket() const override { return static_cast<socket_t>(connection_.fd()); }

  // Whether the whole body was read, so the next request on the connection starts right after.
  bool body_consumed() const {
    switch (framing_) {
      case BodyFraming::none:
        return true;
      case BodyFraming::length:
        return length_left_ == 0 && !broken_;
      case BodyFraming::chunked:
        return chunked_.finished();
    }
    return false;
  }
  bool declared_too_large() const { return chunked_.error() == ChunkedBody::Error::too_large; }

 private:
  Connection& connection_;
  std::string head_;
  std::size_t head_offset_ = 0;
  BodyFraming framing_;
  std::uint64_t length_left_;
  ChunkedBody chunked_;
  bool broken_ = false;
};

// The body stream of the request this thread serves, for telling a body declared too large apart
// from a broken one inside the library's callbacks.
thread_local const BodyStream* current_stream = nullptr;

// The library's server with its accepting loop kept, and each accepted socket handed to the front.
class LibraryServer : public httplib::Server {
 public:
  std::function<void(socket_t)> on_accept;

  bool serve(httplib::Stream& stream, bool last_request, bool& connection_closed) {
    return process_request(stream, last_request, connection_closed, nullptr);
  }

  // The library listens with a backlog of 5: a burst of connections beyond it would wait for
  // the client's SYN retransmission (a second or more), longer than a liveness probe may take.
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    on_accept(sock);
    return true;
  }
};

// Runs each job on the accepting thread: the job only hands the socket to the front.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// Request threads, each serving connections whose head is complete.
class RequestThreads {
 public:
  RequestThreads(std::size_t count, std::function<void(std::unique_ptr<Connection>)> serve)
      : serve_(std::move(serve)) {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }
  ~RequestThreads() { stop(); }

  void add(std::unique_ptr<Connection> connection) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      queue_.push_back(std::move(connection));
    }
    changed_.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    changed_.notify_all();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  void work() {
    while (true) {
      std::unique_ptr<Connection> connection;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        connection = std::move(queue_.front());
        queue_.pop_front();
      }
      serve_(std::move(connection));
    }
  }

  std::function<void(std::unique_ptr<Connection>)> serve_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Connection>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Method, path, query and headers; the body is read separately.
Request request_head(const httplib::Request& from) {
  Request request;
  request.method = from.method;
  request.path = from.path;
  for (const auto& [name, value] : from.params) request.query.emplace(name, value);
  for (const auto& [name, value] : from.headers) request.headers.emplace(name, value);
  return request;
}

bool is_form_urlencoded(const Request& request) {
  auto type = request.header("Content-Type");
  return type && type->starts_with("application/x-www-form-urlencoded");
}

void append_capped(std::string& target, const char* data, std::size_t length, std::size_t cap) {
  if (target.size() >= cap) return;
  target.append(data, std::min(length, cap - target.size()));
}

// Reads a multipart body: text parts become form fields (together at most MAX_BODY_BYTES);
// a file part is kept only when the route reads its name, the first of that name, up to
// MAX_UPLOAD_PART_BYTES; every other part is discarded as it arrives.
BodyRead read_multipart(const httplib::ContentReader& reader, Request& request,
                        const std::vector<std::string>& uploads) {
  std::set<std::string> wanted(uploads.begin(), uploads.end());
  std::size_t parts = 0;
  std::size_t field_bytes = 0;
  bool too_large = false;
  enum class Target { field, file, discard } target = Target::discard;
  std::string field_name;
  std::string field_value;
  UploadedFile* file = nullptr;
  auto finish_field = [&] {
    if (target == Target::field) request.form.emplace(field_name, std::move(field_value));
    field_value.clear();
  };
  bool complete = reader(
      [&](const httplib::MultipartFormData& header) {
        finish_field();
        if (++parts > MAX_MULTIPART_PARTS) return !(too_large = true);
        if (header.filename.empty()) {
          target = Target::field;
          field_name = header.name;
        } else if (wanted.erase(header.name) > 0) {
          target = Target::file;
          file = &request.files
                      .emplace(header.name, UploadedFile{header.filename, header.content_type, ""})
                      ->second;
        } else {
          target = Target::discard;
        }
        return true;
      },
      [&](const char* data, std::size_t length) {
        if (target == Target::field) {
          field_bytes += length;
          if (field_bytes > MAX_BODY_BYTES) return !(too_large = true);
          field_value.append(data, length);
        } else if (target == Target::file) {
          append_capped(file->content, data, length, MAX_UPLOAD_PART_BYTES);
        }
        return true;
      });
  finish_field();
  if (too_large) return BodyRead::too_large;
  return complete ? BodyRead::complete : BodyRead::broken;
}

// Reads any other body; too large beyond MAX_BODY_BYTES.
BodyRead read_plain_body(const httplib::ContentReader& reader, Request& request) {
  bool too_large = false;
  bool complete = reader([&](const char* data, std::size_t length) {
    if (request.body.size() + length > MAX_BODY_BYTES) too_large = true;
    append_capped(request.body, data, length, MAX_BODY_BYTES);
    return true;
  });
  if (too_large) return BodyRead::too_large;
  if (!complete) return BodyRead::broken;
  if (is_form_urlencoded(request)) request.form = parse_urlencoded(request.body);
  return BodyRead::complete;
}

void write_response(const Response& from, httplib::Response& to) {
  to.status = from.status;
  for (const auto& [name, value] : from.headers) to.set_header(name, value);
  if (!from.body.empty() || !from.content_type.empty()) {
    to.set_content(from.body, from.content_type.empty() ? "text/plain" : from.content_type);
  }
}

Response payload_too_large_page() {
  return Response::html(
      "<!doctype html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Envio muito "
      "grande</title></head><body><h1>Envio muito grande</h1><p>O conteúdo enviado ultrapassa o "
      "limite aceito.</p></body></html>\n",
      413);
}

Response generic_error_page(int status) {
  if (status == 404) return not_found_page();
  if (status == 413) return payload_too_large_page();
  if (status >= 500) return server_error_page();
  Response response = Response::html(
      "<!doctype html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Pedido "
      "inválido</title></head><body><h1>Pedido inválido</h1><p>O pedido não pôde ser "
      "entendido.</p></body></html>\n",
      status);
  return response;
}

// A whole answer for a request the library never sees; the connection closes after it.
std::string closing_answer(int status) {
  Response page = generic_error_page(status);
  add_security_headers(page);
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " +
                     (status == 413 ? "Payload Too Large" : "Bad Request") + "\r\n";
  for (const auto& [name, value] : page.headers) text += name + ": " + value + "\r\n";
  text += "Content-Type: " + page.content_type +
          "\r\nContent-Length: " + std::to_string(page.body.size()) +
          "\r\nConnection: close\r\n\r\n" + page.body;
  return text;
}

}  // namespace

struct Server::Impl {
  const RouteTable& routes;
  LibraryServer http;
  int port = 0;
  RequestThreads threads{REQUEST_THREADS, [this](std::unique_ptr<Connection> connection) {
                           serve(std::move(connection));
                         }};
  ConnectionFront front{
      {std::chrono::duration_cast<std::chrono::milliseconds>(HEAD_TIME), MAX_HEAD_BYTES,
       MAX_WAITING_CONNECTIONS},
      [this](std::unique_ptr<Connection> connection) { threads.add(std::move(connection)); }};

  explicit Impl(const RouteTable& table) : routes(table) { configure(); }

  void stop() {
    if (http.is_running()) http.stop();
    front.stop();
    threads.stop();
  }

  // Serves one request whose head has arrived, then gives the connection back to the front for
  // the next one, or closes it when its framing was broken or the client asked to close.
  void serve(std::unique_ptr<Connection> connection) {
    const std::size_t end = head_end(connection->pending());
    HeadCheck head = check_request_head(connection->pending().substr(0, end), MAX_REQUEST_BYTES);
    connection->consume(end);
    if (head.status != 0) {
      std::string answer = closing_answer(head.status);
      connection->write_all(answer.data(), answer.size());
      connection->close_gracefully(LINGER_TIME);
      return;
    }
    BodyStream stream(*connection, head);
    const bool last = ++connection->requests_served >= KEEP_ALIVE_MAX_REQUESTS;
    bool closed = false;
    current_stream = &stream;
    bool answered = http.serve(stream, last, closed);
    current_stream = nullptr;
    if (answered && !closed && !last && stream.body_consumed()) {
      front.add(std::move(connection));
    } else {
      connection->close_gracefully(LINGER_TIME);
    }
  }

  void respond(const Request& request, httplib::Response& res) {
    write_response(finish_response(request, routes.dispatch(request)), res);
  }

  void respond_with_body(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    Request request = request_head(req);
    BodyRead body = req.is_multipart_form_data()
                        ? read_multipart(reader, request, routes.uploads_read(req.method, req.path))
                        : read_plain_body(reader, request);
    if (body == BodyRead::complete) return respond(request, res);
    bool too_large = body == BodyRead::too_large ||
                     (current_stream != nullptr && current_stream->declared_too_large());
    write_response(finish_response(request, generic_error_page(too_large ? 413 : 400)), res);
    res.set_header("Connection", "close");
  }

  void configure() {
    http.new_task_queue = [] { return new InlineQueue; };
    http.on_accept = [this](socket_t sock) {
      auto connection = std::make_unique<Connection>(static_cast<platform::SocketHandle>(sock));
      connection->timeout = IO_TIMEOUT;
      front.add(std::move(connection));
    };
    http.set_payload_max_length(MAX_REQUEST_BYTES);
    // Headers and body leave in separate writes; without this the body waits for the client's
    // delayed acknowledgement (tens of milliseconds per answer).
    http.set_tcp_nodelay(true);

    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      Request request = request_head(req);
      if (loopback_guard_allows(request, port)) return httplib::Server::HandlerResponse::Unhandled;
      write_response(finish_response(request, forbidden_page()), res);
      res.set_header("Connection", "close");  // its body, if any, is never read
      return httplib::Server::HandlerResponse::Handled;
    });

    httplib::Server::Handler without_body = [this](const httplib::Request& req,
                                                   httplib::Response& res) {
      respond(request_head(req), res);
    };
    httplib::Server::HandlerWithContentReader with_body =
        [this](const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader) { respond_with_body(req, res, reader); };
    http.Get(ANY_PATH, without_body);
    http.Options(ANY_PATH, without_body);
    http.Post(ANY_PATH, with_body);
    http.Post(ANY_PATH, without_body);
    http.Put(ANY_PATH, with_body);
    http.Put(ANY_PATH, without_body);
    http.Patch(ANY_PATH, with_body);
    http.Patch(ANY_PATH, without_body);
    http.Delete(ANY_PATH, with_body);
    http.Delete(ANY_PATH, without_body);

    // Failures the library answers by itself (bad request line, payload too large) and errors
    // escaping everything above get a generic page; error texts are never sent.
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return;
      Response page = generic_error_page(res.status);
      add_security_headers(page);
      write_response(page, res);
    });
    http.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
          try {
            if (error) std::rethrow_exception(error);
          } catch (const std::exception& e) {
            std::cerr << "🚨 Erro ao atender " << req.method << " " << req.path << ": " << e.what()
                      << std::endl;
          } catch (...) {
          }
          res = httplib::Response();
          Response page = server_error_page();
          add_security_headers(page);
          write_response(page, res);
        });
  }
};

Server::Server(const RouteTable& routes) : impl_(std::make_unique<Impl>(routes)) {}

Server::~Server() { impl_->stop(); }

bool Server::bind(int port) {
  // The library's default also sets SO_REUSEPORT, which would let a second dashboard share the
  // port instead of failing to start.
  impl_->http.set_socket_options([](socket_t sock) {
    platform::set_exclusive_listen_options(static_cast<std::uintptr_t>(sock));
  });
  if (port == 0) {
    port = impl_->http.bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
  } else if (!impl_->http.bind_to_port("127.0.0.1", port)) {
    return false;
  }
  impl_->http.widen_backlog();
  impl_->port = port;
  return true;
}

int Server::port() const { return impl_->port; }

bool Server::listen() { return impl_->http.listen_after_bind(); }

void Server::stop() { impl_->stop(); }

bool Server::running() const { return impl_->http.is_running(); }

}  // namespace tarvix::dashboard
