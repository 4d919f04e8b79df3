// An HTTPS server on 127.0.0.1 with a certificate issued at start by a throw-away test CA, which
// is written as "ca-bundle.pem" into a folder the test chooses (a test resource folder). Answers
// come from handlers registered per path; every request is recorded. The same server can speak
// plain HTTP instead, for tests of what a client does when led away from TLS.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvix::test {

struct ServedRequest {
  std::string path;
  std::multimap<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string raw_query;                       // the query as sent, "a=b&c=d"
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body is produced on the fly: `streamed_length` bytes, each range written by
  // `stream(offset, out, length)`; nothing of it is held in memory.
  std::size_t streamed_length = 0;
  std::function<void(std::size_t offset, char* out, std::size_t length)> stream;
};

// Writes a self-signed CA ("<name>.pem" and "<name>-key.pem") into the folder, made when missing;
// returns the PEM path.
std::filesystem::path make_test_ca(const std::filesystem::path& folder, const std::string& name);

class LocalHttpsServer {
 public:
  using Handler = std::function<Reply(const ServedRequest&)>;

  enum class Scheme { https, http };

  // `resource_dir` receives ca-bundle.pem holding the CA that issued the server's certificate
  // (with Scheme::http no certificate is made and the folder is left alone).
  explicit LocalHttpsServer(const std::filesystem::path& resource_dir,
                            Scheme scheme = Scheme::https);
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  void route(const std::string& path, Handler handler);

  // https://localhost:<port><path>, or http://127.0.0.1:<port><path>
  std::string url(const std::string& path) const;
  int port() const;
  std::filesystem::path ca_bundle() const;
  std::vector<ServedRequest> requests() const;
  std::size_t request_count(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvix::test
