/*
 * Serves one file from a folder as an HTTP response and answers conditional requests. The relative
 * path is first checked as text by safe_relative_path. Then the folder and the joined path are
 * resolved with canonical, and the result must lie inside the resolved folder and be a regular
 * file; any failure gives not_found_page. validators_of derives an ETag and an HTTP date from the
 * file's size and modification time. still_current compares them with If-None-Match, or with
 * If-Modified-Since when that header is absent, to choose between 304 and the file body.
 */
#include "dashboard/static_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <locale>
#include <map>
#include <optional>
#include <sstream>

#include "dashboard/route_table.h"

namespace tarvix::dashboard {
namespace {

// Walks the slash-separated segments one by one. "css/app.css" yields "css" and then "app.css" and
// is accepted. "css//app.css", "a/" and "a/../b" each produce an empty or ".." segment and are
// refused. On the last segment slash is npos, and substr clamps the oversized length to the rest
// of the string.
bool safe_relative_path(const std::string& relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    auto slash = relative.find('/', start);
    std::string segment = relative.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Compares path elements, not characters: "/srv/static2/x" is not inside "/srv/static" even though
// the text starts the same. The result is true only when every element of folder matches a leading
// element of file.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return end == folder.end();
}

struct Validators {
  std::string tag;
  std::string modified;  // HTTP date
  std::time_t modified_seconds = 0;
};

// Formats the UTC fields of the seconds in the fixed RFC 1123 layout that parse_http_date reads
// back.
std::string http_date(std::time_t seconds) {
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// Read with the classic locale, whatever the process's one: the names are always English.
std::optional<std::time_t> parse_http_date(const std::string& text) {
  std::tm utc{};
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  stream >> std::get_time(&utc, "%a, %d %b %Y %H:%M:%S GMT");
  // Refuses any text left after the literal "GMT", such as a trailing "; length=12".
  if (stream.fail() || stream.peek() != std::char_traits<char>::eof()) return std::nullopt;
  using namespace std::chrono;
  // An impossible day of the month counts on into the next one, as the C library does.
  auto day = sys_days{year{utc.tm_year + 1900} / month{static_cast<unsigned>(utc.tm_mon + 1)} / 1} +
             days{utc.tm_mday - 1};
  // Adds the clock fields to the day in sys_days, so the result is UTC seconds without consulting
  // the local zone.
  auto time = day + hours{utc.tm_hour} + minutes{utc.tm_min} + seconds{utc.tm_sec};
  return static_cast<std::time_t>(time.time_since_epoch().count());
}

Validators validators_of(const std::filesystem::path& file, std::uintmax_t size) {
  std::error_code error;
  auto written = std::filesystem::last_write_time(file, error);
  auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  // std::hex stays set on the stream, so the nanoseconds are written in hex as well as the size: a
  // 255-byte file gives a tag starting "ff-". The seconds are truncated from the same value, which
  // keeps Last-Modified and the comparison in still_current in step.
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::ostringstream tag;
  tag << '"' << std::hex << size << '-' << nanoseconds << '"';
  Validators validators;
  validators.tag = tag.str();
  validators.modified_seconds = static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  validators.modified = http_date(validators.modified_seconds);
  return validators;
}

// Whether a list of entity tags (If-None-Match) names `tag`, weakly compared.
bool names_tag(const std::string& list, const std::string& tag) {
  // Splits on commas and trims spaces and tabs from each entry. An entry left empty matches
  // nothing. Otherwise a leading "W/" is dropped and the entry must equal the quoted tag exactly
  // or be "*".
  std::size_t start = 0;
  while (start < list.size()) {
    auto comma = list.find(',', start);
    std::string entry =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry.starts_with("W/")) entry.erase(0, 2);
    if (entry == "*" || entry == tag) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// When If-None-Match is present it decides alone, even if its tags differ. An unparseable
// If-Modified-Since counts as stale, so the full file is sent. A file modified in the same second
// as the given date counts as current.
bool still_current(const Request& request, const Validators& validators) {
  if (auto tags = request.header("If-None-Match")) return names_tag(*tags, validators.tag);
  if (auto since = request.header("If-Modified-Since")) {
    auto seconds = parse_http_date(*since);
    return seconds && validators.modified_seconds <= *seconds;
  }
  return false;
}

}  // namespace

std::string media_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> TYPES = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".html", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  };
  // The extension is lowercased, so "LOGO.PNG" gets image/png; a missing or unknown extension
  // falls back to application/octet-stream.
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = TYPES.find(extension);
  return found == TYPES.end() ? "application/octet-stream" : found->second;
}

Response serve_static_file(const std::filesystem::path& folder, const std::string& relative,
                           const Request& request) {
  if (!safe_relative_path(relative)) return not_found_page();
  std::error_code error;
  auto root = std::filesystem::canonical(folder, error);
  if (error) return not_found_page();
  // canonical follows links and fails for a missing file, so a link pointing out of the folder is
  // caught by inside and a missing file becomes 404.
  auto file = std::filesystem::canonical(root / relative, error);
  if (error || !inside(root, file) || !std::filesystem::is_regular_file(file, error)) {
    return not_found_page();
  }
  // The validators are computed before the branch, so a 304 and a full answer carry the same ETag
  // and Last-Modified.
  const Validators validators = validators_of(file, std::filesystem::file_size(file, error));
  Response response;
  if (still_current(request, validators)) {
    response = Response::empty(304);
  } else {
    std::ifstream in(file, std::ios::binary);
    // The file can still fail to open after the checks above; that case also answers 404.
    if (!in) return not_found_page();
    std::ostringstream content;
    content << in.rdbuf();
    response.content_type = media_type_for(file);
    response.body = content.str();
  }
  response.set_header("ETag", validators.tag);
  response.set_header("Last-Modified", validators.modified);
  response.set_header("Cache-Control", "no-cache");
  return response;
}

}  // namespace tarvix::dashboard
