#include "system/update_download.h"


#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "common/http_client.h"
#include "platform/crypto.h"

namespace tarvix::system {
namespace {

class Sha256 {
 public:
  void update(std::string_view data) { hash_.update(data); }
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

class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) throw std::system_error(errno, std::generic_category(), "open package file");
    std::setvbuf(file_, nullptr, _IONBF, 0);  // every chunk is already a large block
  }
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view data) {
    if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
      throw std::system_error(errno, std::generic_category(), "write package file");
    }
  }
  void close() {
    int status = std::fclose(file_);
    file_ = nullptr;
    if (status != 0) throw std::system_error(errno, std::generic_category(), "close package file");
  }

 private:
  std::FILE* file_;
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
  require_https_answer(response.effective_url);
  common::require_success(response);
  out.close();
  return digest.hex();
}

}  // namespace tarvix::system
