#include "dashboard/static_files.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "dashboard/route_table.h"

namespace tarvix::dashboard {
namespace {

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

bool inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return end == folder.end();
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
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = TYPES.find(extension);
  return found == TYPES.end() ? "application/octet-stream" : found->second;
}

Response serve_static_file(const std::filesystem::path& folder, const std::string& relative) {
  if (!safe_relative_path(relative)) return not_found_page();
  std::error_code error;
  auto root = std::filesystem::canonical(folder, error);
  if (error) return not_found_page();
  auto file = std::filesystem::canonical(root / relative, error);
  if (error || !inside(root, file) || !std::filesystem::is_regular_file(file, error)) {
    return not_found_page();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return not_found_page();
  std::ostringstream content;
  content << in.rdbuf();
  Response response;
  response.content_type = media_type_for(file);
  response.body = content.str();
  return response;
}

}  // namespace tarvix::dashboard
