#include "dashboard/server.h"

#include <httplib.h>

#include <algorithm>
#include <iostream>

#include "dashboard/guard.h"
#include "dashboard/response_hooks.h"
#include "platform/listen_socket.h"

namespace tarvix::dashboard {
namespace {

constexpr const char* ANY_PATH = ".*";
constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 100;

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

// Reads a multipart body: text parts become form fields, parts with a file name uploaded files,
// each kept up to MAX_UPLOAD_PART_BYTES.
void read_multipart(const httplib::ContentReader& reader, Request& request) {
  std::vector<httplib::MultipartFormData> parts;
  reader(
      [&](const httplib::MultipartFormData& header) {
        parts.push_back(header);
        parts.back().content.clear();
        return true;
      },
      [&](const char* data, std::size_t length) {
        if (!parts.empty()) append_capped(parts.back().content, data, length, MAX_UPLOAD_PART_BYTES);
        return true;
      });
  for (auto& part : parts) {
    if (part.filename.empty()) {
      request.form.emplace(part.name, std::move(part.content));
    } else {
      request.files.emplace(part.name, UploadedFile{part.filename, part.content_type,
                                                    std::move(part.content)});
    }
  }
}

// Reads any other body; false when it is larger than MAX_BODY_BYTES.
bool read_plain_body(const httplib::ContentReader& reader, Request& request) {
  bool too_large = false;
  reader([&](const char* data, std::size_t length) {
    if (request.body.size() + length > MAX_BODY_BYTES) too_large = true;
    append_capped(request.body, data, length, MAX_BODY_BYTES);
    return true;
  });
  if (too_large) return false;
  if (is_form_urlencoded(request)) request.form = parse_urlencoded(request.body);
  return true;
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

}  // namespace

struct Server::Impl {
  const RouteTable& routes;
  httplib::Server http;
  int port = 0;

  explicit Impl(const RouteTable& table) : routes(table) { configure(); }

  void respond(const Request& request, httplib::Response& res) {
    write_response(finish_response(request, routes.dispatch(request)), res);
  }

  void respond_with_body(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    Request request = request_head(req);
    if (req.is_multipart_form_data()) {
      read_multipart(reader, request);
    } else if (!read_plain_body(reader, request)) {
      write_response(finish_response(request, payload_too_large_page()), res);
      return;
    }
    respond(request, res);
  }

  void configure() {
    http.new_task_queue = [] { return new httplib::ThreadPool(REQUEST_THREADS); };
    http.set_payload_max_length(MAX_REQUEST_BYTES);
    http.set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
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

Server::~Server() {
  if (impl_->http.is_running()) impl_->http.stop();
}

bool Server::bind(int port) {
  // The library's default also sets SO_REUSEPORT, which would let a second dashboard share the
  // port instead of failing to start.
  impl_->http.set_socket_options([](socket_t sock) {
    platform::set_exclusive_listen_options(static_cast<std::uintptr_t>(sock));
  });
  if (port == 0) {
    int bound = impl_->http.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return false;
    impl_->port = bound;
    return true;
  }
  if (!impl_->http.bind_to_port("127.0.0.1", port)) return false;
  impl_->port = port;
  return true;
}

int Server::port() const { return impl_->port; }

bool Server::listen() { return impl_->http.listen_after_bind(); }

void Server::stop() { impl_->http.stop(); }

bool Server::running() const { return impl_->http.is_running(); }

}  // namespace tarvix::dashboard
