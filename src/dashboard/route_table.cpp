/*
 * Matches request paths against registered patterns made of segments: literal text, <name> for any
 * non-empty part, <int:name> for up to 18 digits, and <path:name> for the rest of the path.
 * dispatch tries routes in registration order and calls the first whose pattern and method both
 * fit. A path that fits only under other methods gets 405 with an Allow list; one that fits
 * nothing gets 404.
 */
#include "dashboard/route_table.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <set>

namespace tarvix::dashboard {
namespace {

enum class SegmentKind { literal, any, digits, rest };

struct Segment {
  SegmentKind kind = SegmentKind::literal;
  std::string text;  // the literal, or the parameter's name
};

constexpr std::size_t MAX_DIGITS = 18;  // every such value fits a signed 64-bit integer

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  // Both "" and "/" give no parts and so match the pattern "/". A trailing slash adds an empty
  // part: "/a/" splits into "a" and "", so it does not match "/a".
  if (path.empty() || path == "/") return parts;
  std::size_t start = path.front() == '/' ? 1 : 0;
  while (true) {
    auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

Segment parse_segment(const std::string& part) {
  // Anything not wrapped in angle brackets, including a lone "<", is a literal.
  if (part.size() < 2 || part.front() != '<' || part.back() != '>') {
    return {SegmentKind::literal, part};
  }
  std::string inner = part.substr(1, part.size() - 2);
  auto colon = inner.find(':');
  if (colon == std::string::npos) return {SegmentKind::any, inner};
  std::string kind = inner.substr(0, colon);
  std::string name = inner.substr(colon + 1);
  if (kind == "int") return {SegmentKind::digits, name};
  if (kind == "path") return {SegmentKind::rest, name};
  // An unknown kind throws while the route is being added, so a mistyped pattern fails at
  // registration, not at request time.
  throw std::invalid_argument("unknown segment kind in route pattern: " + part);
}

bool all_digits(const std::string& text) {
  return !text.empty() && text.size() <= MAX_DIGITS &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string html_page(const std::string& title, const std::string& message) {
  return "<!doctype html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + "</h1><p>" + message + "</p></body></html>\n";
}

}  // namespace

struct RouteTable::Route {
  std::string method;
  std::string pattern;
  std::vector<Segment> segments;
  Handler handler;
  std::vector<std::string> uploads;

  // The named values when the path fits this pattern.
  std::optional<std::map<std::string, std::string>> match(
      const std::vector<std::string>& parts) const {
    std::map<std::string, std::string> params;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& segment = segments[i];
      // A rest segment takes this part and every part after it, rejoined with slashes, and ends
      // matching at once. For example, "/files/<path:f>" on "/files/a/b" gives f = "a/b", while
      // "/files/" leaves one empty part and fails.
      if (segment.kind == SegmentKind::rest) {
        if (i >= parts.size()) return std::nullopt;
        std::string rest = parts[i];
        for (std::size_t j = i + 1; j < parts.size(); ++j) rest += "/" + parts[j];
        if (rest.empty()) return std::nullopt;
        params[segment.text] = rest;
        return params;
      }
      if (i >= parts.size()) return std::nullopt;
      const std::string& part = parts[i];
      switch (segment.kind) {
        case SegmentKind::literal:
          if (part != segment.text) return std::nullopt;
          break;
        case SegmentKind::any:
          if (part.empty()) return std::nullopt;
          params[segment.text] = part;
          break;
        case SegmentKind::digits:
          if (!all_digits(part)) return std::nullopt;
          params[segment.text] = part;
          break;
        case SegmentKind::rest:
          break;
      }
    }
    // Without this check, a pattern would also match longer paths that begin with it.
    if (parts.size() != segments.size()) return std::nullopt;
    return params;
  }
};

RouteTable::RouteTable() = default;
RouteTable::~RouteTable() = default;

void RouteTable::add(const std::string& method, const std::string& pattern, Handler handler,
                     std::vector<std::string> uploads) {
  // Registering the same method and pattern again replaces the handler and uploads in place, so
  // the route keeps its original position in the matching order.
  for (auto& route : routes_) {
    if (route->method == method && route->pattern == pattern) {
      route->handler = std::move(handler);
      route->uploads = std::move(uploads);
      return;
    }
  }
  auto route = std::make_unique<Route>();
  route->method = method;
  route->pattern = pattern;
  for (const auto& part : split_path(pattern)) route->segments.push_back(parse_segment(part));
  route->handler = std::move(handler);
  route->uploads = std::move(uploads);
  routes_.push_back(std::move(route));
}

std::vector<std::string> RouteTable::uploads_read(const std::string& method,
                                                  const std::string& path) const {
  auto parts = split_path(path);
  for (const auto& route : routes_) {
    if (route->method == method && route->match(parts)) return route->uploads;
  }
  return {};
}

// Any method counts here, whereas uploads_read also needs the method to match.
bool RouteTable::knows_path(const std::string& path) const {
  auto parts = split_path(path);
  return std::any_of(routes_.begin(), routes_.end(),
                     [&](const auto& route) { return route->match(parts).has_value(); });
}

Response RouteTable::dispatch(const Request& request) const {
  // HEAD requests are served by the GET handler.
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  auto parts = split_path(request.path);
  std::set<std::string> allowed;
  for (const auto& route : routes_) {
    auto params = route->match(parts);
    if (!params) continue;
    // A pattern that fits under another method is recorded for the Allow header, and the search
    // goes on for one with this method.
    if (route->method != method) {
      allowed.insert(route->method);
      continue;
    }
    // The handler gets a copy that carries the named path values; the caller's request is left
    // unchanged.
    Request routed = request;
    routed.path_params = std::move(*params);
    try {
      return route->handler(routed);
    } catch (const std::exception& error) {
      std::cerr << "🚨 Erro ao atender " << request.method << " " << request.path << ": "
                << error.what() << std::endl;
    } catch (...) {
      std::cerr << "🚨 Erro desconhecido ao atender " << request.method << " " << request.path
                << std::endl;
    }
    // After the error is logged to stderr, the generic 500 page is returned and later routes are
    // not tried.
    return server_error_page();
  }
  if (allowed.empty()) return not_found_page();
  std::string allow;
  // std::set keeps the names sorted and unique, so GET and POST routes on one pattern give "GET,
  // POST".
  for (const auto& name : allowed) allow += (allow.empty() ? "" : ", ") + name;
  return method_not_allowed_page(allow);
}

// Answers like an unknown address, while the registered route still claims the path for knows_path
// and for 405 decisions.
Handler not_yet_available() {
  return [](const Request&) { return not_found_page(); };
}

Response not_found_page() {
  return Response::html(html_page("Página não encontrada", "O endereço pedido não existe."), 404);
}

Response method_not_allowed_page(const std::string& allow) {
  Response response = Response::html(
      html_page("Método não permitido", "Este endereço não aceita este tipo de pedido."), 405);
  response.set_header("Allow", allow);
  return response;
}

Response server_error_page() {
  return Response::html(
      html_page("Erro interno", "Algo deu errado ao atender este pedido. Tente novamente."), 500);
}

Response forbidden_page() {
  return Response::html(html_page("Acesso recusado", "Este pedido não foi aceito pelo Tarvix."),
                        403);
}

}  // namespace tarvix::dashboard
