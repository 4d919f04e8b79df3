// The files of the resource folder's static/ served under /static/.
#pragma once

#include <filesystem>
#include <string>

#include "dashboard/http.h"

namespace tarvix::dashboard {

// The file at `relative` (slash-separated, already percent-decoded) inside `folder`, with its
// media type; 404 for anything that is not a regular file inside the folder. Empty, "." and ".."
// segments, backslashes and NUL bytes are refused before the file system is asked, and a path
// that a link leads out of the folder is refused after resolving it.
//
// Every answer carries an ETag (size and modification time) and Last-Modified, and
// "Cache-Control: no-cache": the browser keeps the file but asks each time, and a request whose
// If-None-Match names the current tag (or, without one, whose If-Modified-Since is not older than
// the file) gets 304 with no body.
Response serve_static_file(const std::filesystem::path& folder, const std::string& relative,
                           const Request& request = {});

// The media type for a file name, by its extension.
std::string media_type_for(const std::filesystem::path& file);

}  // namespace tarvix::dashboard
