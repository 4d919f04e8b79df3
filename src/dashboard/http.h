// What a route handler sees of HTTP. Only the server translation unit knows the HTTP library, so
// handler files stay quick to compile and testable without a socket.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvix::dashboard {

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

struct UploadedFile {
  std::string filename;
  std::string content_type;
  std::string content;
};

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::multimap<std::string, std::string> query;
  std::multimap<std::string, std::string> form;  // url-encoded or multipart text fields
  std::multimap<std::string, UploadedFile> files;
  std::map<std::string, std::string, CaseInsensitiveLess> headers;
  std::string body;
  // Named segments of the matched route pattern, e.g. "occurrence_id" or "action".
  std::map<std::string, std::string> path_params;

  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view name) const;
  std::optional<std::string> form_value(std::string_view name) const;
  std::vector<std::string> form_values(std::string_view name) const;
  const UploadedFile* file(std::string_view name) const;
  std::string path_param(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Response html(std::string body, int status = 200);
  static Response json(const nlohmann::json& value, int status = 200);
  static Response text(std::string body, int status = 200);
  static Response redirect(const std::string& location);  // 302
  static Response empty(int status);                      // no body, e.g. 204

  // Sets a header, replacing any of the same name (case-insensitive).
  void set_header(const std::string& name, const std::string& value);
  std::optional<std::string> header(std::string_view name) const;
};

using Handler = std::function<Response(const Request&)>;

// The redirect to the main page that carries a message and where to land.
struct Notice {
  std::string notice;      // empty: no notice parameter
  std::string view;        // "palavras", "notificacoes", "backup", "sistema"; empty: none
  bool onboarding = false; // adds onboarding=1
  std::string step;        // onboarding step; empty: none
  std::string fragment;    // e.g. "updates"; empty: none
};
Response notice_redirect(const Notice& notice);

// Percent-encodes UTF-8 text for a query value (space as %20, unreserved characters kept).
std::string url_encode(std::string_view text);

// Decodes an application/x-www-form-urlencoded text ("a=1&b=x+y"): "+" is a space, %XX a byte,
// a pair without "=" has an empty value, and a malformed escape is kept as it stands.
std::multimap<std::string, std::string> parse_urlencoded(std::string_view text);

}  // namespace tarvix::dashboard
