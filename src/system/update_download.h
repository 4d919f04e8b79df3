// The download of an update package: streamed to a file a mebibyte at a time, each piece passed
// to a SHA-256 digest before it is written, so memory does not grow with the package and the
// digest needs no second pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarvix::system {

inline constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 1 << 20;

// Update traffic trusts the CA bundle alone, so an answer that a redirect fetched over plain
// HTTP is refused like a failed certificate check.
class InsecureAnswerError : public std::runtime_error {
 public:
  InsecureAnswerError() : std::runtime_error("answer not received over HTTPS") {}
};

// Throws InsecureAnswerError unless the final address of the answer is HTTPS.
void require_https_answer(const std::string& effective_url);

struct PackageDownload {
  std::string url;
  std::string user_agent;
  std::chrono::seconds timeout{60};  // for connecting and for each wait for data
  std::filesystem::path ca_bundle;   // the only roots trusted
};

// Downloads into `target` (replacing it) and returns the body's SHA-256 in lower-case
// hexadecimal. Throws common::HttpError when no complete answer arrives, common::HttpStatusError
// for a status outside 2xx, InsecureAnswerError when a redirect left HTTPS, std::system_error
// when the file cannot be written.
std::string download_with_sha256(const PackageDownload& download, const std::filesystem::path& target);

}  // namespace tarvix::system
