/*
 * Streams an update package to a file while hashing it. The HTTP client's sink passes each chunk
 * first to the SHA-256 wrapper and then to an unbuffered binary file that throws on any failed
 * open, write or close. After the transfer the final address must be HTTPS and the status a
 * success. Only then is the file closed and the digest returned as lower-case hex.
 */
#include "system/update_download.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/http_client.h"
#include "platform/crypto.h"

namespace tarvix::system {
namespace {

class Sha256 {
 public:
  void update(std::string_view data) { hash_.update(data); }
  // Each digest byte becomes two digits, high half first, so 0x3f gives "3f" and the 32-byte
  // SHA-256 gives 64 characters.
  std::string hex() {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : hash_.digest()) {
      text += digits[byte >> 4];
      text += digits[byte & 0x0f];
    }
    return text;
  }

 private:
  platform::Sha256 hash_;
};

// Opened through the path itself, so that a user folder name outside the local code page works on
// Windows too.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path) {
    out_.rdbuf()->pubsetbuf(nullptr, 0);  // every chunk is already a large block
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::system_error(errno, std::generic_category(), "open package file");
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view data) {
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out_) throw std::system_error(errno, std::generic_category(), "write package file");
  }
  void close() {
    // Checked because closing can report a write failure that the earlier writes did not.
    out_.close();
    if (!out_) throw std::system_error(errno, std::generic_category(), "close package file");
  }

 private:
  std::ofstream out_;
};

}  // namespace

void require_https_answer(const std::string& effective_url) {
  if (!effective_url.starts_with("https://")) throw InsecureAnswerError();
}

std::string download_with_sha256(const PackageDownload& download, const std::filesystem::path& target) {
  Sha256 digest;
  OutputFile out(target);
  common::HttpRequest request;
  request.url = download.url;
  request.add_header("User-Agent", download.user_agent);
  request.connect_timeout = download.timeout;
  request.idle_timeout = download.timeout;
  request.follow_redirects = true;
  request.trust = common::TlsTrust::only(download.ca_bundle);
  request.sink_chunk_bytes = DOWNLOAD_CHUNK_BYTES;
  request.sink = [&](std::string_view chunk) {
    digest.update(chunk);
    out.write(chunk);
  };
  common::HttpResponse response = common::perform(request);
  // These throw after the whole body has already reached the file; the target is not removed here
  // and keeps the received bytes.
  require_https_answer(response.effective_url);
  common::require_success(response);
  out.close();
  // The digest covers exactly the bytes written, in the order received.
  return digest.hex();
}

}  // namespace tarvix::system
