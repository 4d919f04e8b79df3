// The one HTTPS client of the application (libcurl underneath), shared by the Bot API calls of the
// dashboard, the monitor's bot sends and the update checks and downloads.
//
// A request either completes with an HttpResponse, whatever its status, or raises HttpError when
// no complete answer arrived (resolution, connection, TLS, time-out, transfer). Callers decide
// which statuses are failures; HttpStatusError is the shared type for that decision, so that
// every layer above can tell "the server said no" from "the server was not reached".
//
// HttpError never carries the request address, a header or a body: Bot API addresses contain the
// bot token, so nothing derived from them may reach a log line or a notice. Its kind comes from the
// libcurl result code (and the system error number for refused connections), never from text.
//
// libcurl is initialised once per process on first use; requests may run on any thread, each on
// its own easy handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvix::common {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Which certificate authorities a TLS connection accepts. Peer and host name are always verified.
struct TlsTrust {
  // The operating system's trust store (libcurl's default roots on this system).
  bool system_store = true;
  // A PEM file of extra roots: added to the system store, or the only roots without it.
  std::optional<std::filesystem::path> ca_file;

  static TlsTrust system() { return {true, std::nullopt}; }
  static TlsTrust system_plus(std::filesystem::path file) { return {true, std::move(file)}; }
  static TlsTrust only(std::filesystem::path file) { return {false, std::move(file)}; }
};

// Receives the body of a streamed answer piece by piece, in order. An exception thrown here ends
// the transfer and reaches the caller of perform() unchanged.
using BodySink = std::function<void(std::string_view chunk)>;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "HEAD", ...
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  // sent as is; nothing means no body

  // Zero disables a limit. connect_timeout covers resolution, TCP and the TLS handshake;
  // idle_timeout bounds every wait once connected: it runs out when no byte went either way (and
  // no header line arrived) for that long. It is checked about once a second.
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds total_timeout{0};
  std::chrono::milliseconds idle_timeout{0};

  bool follow_redirects = false;
  long max_redirects = 5;

  TlsTrust trust;

  // When set, the body goes to the sink in pieces of sink_chunk_bytes (the last may be shorter)
  // and HttpResponse::body stays empty. The body of every status goes to the sink.
  BodySink sink;
  std::size_t sink_chunk_bytes = 1 << 20;

  // Adds a header line; several of the same name are all sent.
  void add_header(std::string name, std::string value);
  // Body form-encoded in UTF-8 with "Content-Type: application/x-www-form-urlencoded".
  void set_form_body(const FormFields& fields);
  // Body as given with "Content-Type: application/json".
  void set_json_body(std::string json_text);
};

struct HttpResponse {
  long status = 0;
  // The header lines of the final answer (after redirects), names as the server wrote them.
  HttpHeaders headers;
  std::string body;
  std::string effective_url;  // the address that gave the final answer

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

enum class HttpErrorKind {
  tls_certificate,  // the server certificate or host name failed verification
  tls,              // any other TLS failure (handshake, protocol, local TLS set-up)
  timeout,          // a connect, idle or total time limit ran out
  dns,              // the host name did not resolve
  refused,          // the server actively refused the connection
  connection,       // any other failure to connect or to send/receive (reset, unreachable, ...)
  protocol,         // the server's answer was not valid HTTP
  invalid_request,  // the request could not be prepared (malformed address, unsupported scheme)
  too_many_redirects,
  other,
};

// A short identifier without spaces, e.g. "tls_certificate", for logs and delivery results.
const char* kind_name(HttpErrorKind kind);

// No complete answer arrived. what() is a fixed description of the kind, never an address.
class HttpError : public std::runtime_error {
 public:
  HttpError(HttpErrorKind kind, int curl_code, std::optional<int> os_errno,
            std::optional<long> verify_result);

  HttpErrorKind kind() const { return kind_; }
  int curl_code() const { return curl_code_; }
  // The system error number of the failed connection, when the system gave one.
  std::optional<int> os_errno() const { return os_errno_; }
  // The certificate verification result (an X509_V_ERR_* code) when verification failed.
  std::optional<long> verify_result() const { return verify_result_; }

 private:
  HttpErrorKind kind_;
  int curl_code_;
  std::optional<int> os_errno_;
  std::optional<long> verify_result_;
};

// An answer arrived with a status its caller treats as a failure. Raised by callers, not here.
class HttpStatusError : public std::runtime_error {
 public:
  explicit HttpStatusError(long status);
  long status() const { return status_; }

 private:
  long status_;
};

// Raises HttpStatusError unless the status is 200 to 299.
void require_success(const HttpResponse& response);

// Runs one request to completion on the calling thread.
HttpResponse perform(const HttpRequest& request);

// The kind libcurl's result code stands for; refused needs the system error number.
HttpErrorKind classify_curl_code(int curl_code, std::optional<int> os_errno);

// application/x-www-form-urlencoded UTF-8: unreserved characters kept, space as "+", every other
// byte as %XX.
std::string form_encode(const FormFields& fields);

}  // namespace tarvix::common
