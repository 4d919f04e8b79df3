/*
 * Implements the request and response types that handlers use, plus URL helpers. Request lookups
 * read maps filled elsewhere: headers by a case-insensitive key, and query and form values by
 * exact name from multimaps. Static factories build responses by setting status, content type and
 * body. notice_redirect builds a query string with url_encode and passes it to Response::redirect.
 * parse_urlencoded, with form_decode, turns a form body into the multimap that form_value and
 * form_values read.
 */
#include "dashboard/http.h"

#include <algorithm>
#include <cctype>

namespace tarvix::dashboard {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

template <class Map>
std::optional<std::string> first_value(const Map& values, std::string_view name) {
  // A multimap's find returns some element with that name; when a name repeats, form_values
  // returns them all.
  auto found = values.find(std::string(name));
  if (found == values.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Compares the lowered bytes, so "Host" and "host" are equivalent keys. is_transparent lets
// header() search with a string_view without building a std::string.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
      });
}

std::optional<std::string> Request::header(std::string_view name) const {
  auto found = headers.find(name);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  return first_value(query, name);
}

std::optional<std::string> Request::form_value(std::string_view name) const {
  return first_value(form, name);
}

std::vector<std::string> Request::form_values(std::string_view name) const {
  std::vector<std::string> values;
  // Equal keys keep their insertion order, so the values come in form order: "id=5&id=7" gives
  // {"5","7"}.
  auto [begin, end] = form.equal_range(std::string(name));
  for (auto it = begin; it != end; ++it) values.push_back(it->second);
  return values;
}

const UploadedFile* Request::file(std::string_view name) const {
  auto found = files.find(std::string(name));
  // Points into files, so it stays valid only while the request lives unchanged.
  return found == files.end() ? nullptr : &found->second;
}

std::string Request::path_param(std::string_view name) const {
  auto found = path_params.find(std::string(name));
  // A missing parameter and an empty segment both give "".
  return found == path_params.end() ? std::string() : found->second;
}

Response Response::html(std::string body, int status) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

Response Response::json(const nlohmann::json& value, int status) {
  Response response;
  response.status = status;
  response.content_type = "application/json";
  response.body = value.dump();
  return response;
}

Response Response::text(std::string body, int status) {
  Response response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.body = std::move(body);
  return response;
}

Response Response::redirect(const std::string& location) {
  // Built on empty(302), so it carries no content type.
  Response response = empty(302);
  response.set_header("Location", location);
  return response;
}

Response Response::empty(int status) {
  Response response;
  response.status = status;
  // Cleared so that the default HTML type is not announced for a response with no body.
  response.content_type.clear();
  return response;
}

void Response::set_header(const std::string& name, const std::string& value) {
  // Removes every case-insensitive match, then appends, so a replaced header moves to the end.
  std::erase_if(headers, [&](const auto& entry) { return equals_ignoring_case(entry.first, name); });
  headers.emplace_back(name, value);
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string url_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (unsigned char c : text) {
    // Only unreserved characters stay as they are. Each other byte is escaped: " " becomes "%20",
    // and "é" becomes "%C3%A9". The reserve covers that worst case of three characters per byte.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(HEX[c >> 4]);
      encoded.push_back(HEX[c & 0x0F]);
    }
  }
  return encoded;
}

Response notice_redirect(const Notice& notice) {
  std::vector<std::string> parameters;
  if (!notice.notice.empty()) parameters.push_back("notice=" + url_encode(notice.notice));
  if (!notice.view.empty()) parameters.push_back("view=" + url_encode(notice.view));
  if (notice.onboarding) parameters.push_back("onboarding=1");
  if (!notice.step.empty()) parameters.push_back("step=" + url_encode(notice.step));

  // Parameters appear in the order notice, view, onboarding, step. Example: notice "Ok", view
  // "palavras" and onboarding give "/?notice=Ok&view=palavras&onboarding=1". The fragment goes
  // last.
  std::string location = "/";
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    location += (i == 0 ? "?" : "&") + parameters[i];
  }
  if (!notice.fragment.empty()) location += "#" + notice.fragment;
  return Response::redirect(location);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The -1 tells form_decode to keep the '%' literally.
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      decoded.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

}  // namespace

std::multimap<std::string, std::string> parse_urlencoded(std::string_view text) {
  std::multimap<std::string, std::string> values;
  while (!text.empty()) {
    auto end = text.find('&');
    std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Skips the empty pairs left by "a=1&&b=2" or by a trailing '&'.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c". Both sides are
    // decoded.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    values.emplace(form_decode(name), form_decode(value));
  }
  return values;
}

}  // namespace tarvix::dashboard
