/*
 * Runs one HTTP request through libcurl's easy interface and returns the status, headers, body and
 * final URL, or throws a classified HttpError. perform sets up a handle and wires on_body,
 * on_header and, when an idle limit is set, on_progress to a Transfer on its own stack. It then
 * runs the transfer, retrying once after a certificate failure when narrow_trust_for_retry allows.
 * Body bytes either collect in the response or go to the request's sink in fixed-size chunks. A
 * sink exception is held in the Transfer and rethrown after libcurl returns. Global libcurl setup
 * happens once per process, before the first handle.
 */
#include "common/http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "common/http_trust.h"

namespace tarvix::common {
namespace {

// Windows reports socket errors through WSAGetLastError, where a refusal is WSAECONNREFUSED.
constexpr int WSA_CONNECTION_REFUSED = 10061;

// call_once runs curl_global_init at most once across threads; when the lambda throws, the flag
// stays unset, so a later call tries again.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw HttpError(HttpErrorKind::other, CURLE_FAILED_INIT, std::nullopt, std::nullopt);
    }
  });
}

// Deleters let the handle and the header list be released on every exit from perform, throws
// included.
struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks of one transfer share. Exceptions never cross libcurl: a failing sink is
// remembered here and rethrown once perform returns.
struct Transfer {
  // Borrowed from perform's caller; callbacks read the sink, limits and body through it for the
  // whole transfer.
  const HttpRequest* request;
  CURL* handle;
  HttpResponse response;
  std::string pending;  // sink data not yet handed on
  std::exception_ptr sink_error;

  // The idle clock starts once the connection is ready and restarts with every byte.
  using SteadyClock = std::chrono::steady_clock;
  // Stays false until libcurl reports a pretransfer time or a byte moves, so connection setup
  // counts only against the connect timeout.
  bool connected = false;
  SteadyClock::time_point last_activity{};
  curl_off_t last_received = 0;
  curl_off_t last_sent = 0;
  // Lets perform report its own timeout instead of the abort code libcurl returns after
  // on_progress stops it.
  bool idle_expired = false;

  // False when the idle limit ran out.
  bool still_active(curl_off_t received, curl_off_t sent) {
    const auto now = SteadyClock::now();
    if (!connected) {
      curl_off_t ready_at = 0;
      curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &ready_at);
      // No idle time counts before the connection is ready: during a slow TLS handshake this
      // returns true without starting the clock.
      if (ready_at <= 0 && received == 0 && sent == 0) return true;
      connected = true;
      last_activity = now;
    }
    // A change in either counter restarts the clock; with a 500 ms idle limit and last activity at
    // time t, a call at t+500 ms or later with the same counters sets idle_expired and stops the
    // transfer.
    if (received != last_received || sent != last_sent) {
      last_received = received;
      last_sent = sent;
      last_activity = now;
    } else if (now - last_activity >= request->idle_timeout) {
      idle_expired = true;
      return false;
    }
    return true;
  }

  void deliver(const char* data, std::size_t size) {
    if (!request->sink) {
      response.body.append(data, size);
      return;
    }
    // A chunk size of zero is treated as 1. For example, with a chunk of 4 and 10 bytes arriving,
    // the sink gets two 4-byte calls and 2 bytes stay pending.
    const std::size_t chunk = request->sink_chunk_bytes ? request->sink_chunk_bytes : 1;
    pending.append(data, size);
    std::size_t offset = 0;
    while (pending.size() - offset >= chunk) {
      request->sink(std::string_view(pending.data() + offset, chunk));
      offset += chunk;
    }
    // One erase after the loop shifts the leftover bytes once per callback, not once per chunk.
    pending.erase(0, offset);
  }

  // Hands over the last partial chunk; perform calls it only after a successful transfer, so a
  // failed one never delivers its tail.
  void finish_sink() {
    if (request->sink && !pending.empty()) request->sink(pending);
    pending.clear();
  }
};

// Exceptions must not unwind through libcurl's C frames, so any throw from the sink is stored;
// returning 0 makes libcurl stop with a write error, which perform replaces with the stored
// exception.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    transfer->deliver(data, size * count);
    return size * count;
  } catch (...) {
    transfer->sink_error = std::current_exception();
    return 0;  // a short count aborts the transfer
  }
}

// A nonzero return tells libcurl to abort; the two expected totals are ignored.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  return static_cast<Transfer*>(user)->still_active(received, sent) ? 0 : 1;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Header lines arrive one at a time with their line ending, and each counts as activity. Lines
// without a colon, or with one at position 0, are dropped; the blank line that ends a block is one
// of them.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  transfer->last_activity = Transfer::SteadyClock::now();
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();  // a new answer (after a redirect or a 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    // The name is kept as sent and the value trimmed: "Content-Type:  text/html\r\n" gives
    // ("Content-Type", "text/html"). Repeated names are all kept, in order.
    transfer->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                            trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Case-insensitive for ASCII letters only; every other byte must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// HEAD sends no body, and GET without a body is a plain GET. Any other method, or a GET that
// carries a body, sends the body, possibly empty, as POST fields, and names its own verb unless it
// is POST.
void set_method_and_body(CURL* curl, const HttpRequest& request) {
  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !request.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl reads the body from the request itself during the transfer; never from a copy.
    const char* data = request.body ? request.body->data() : "";
    const std::size_t size = request.body ? request.body->size() : 0;
    // An explicit size lets the body hold zero bytes; without it libcurl would measure the data
    // with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
    // For example, PUT or DELETE keep the POST body handling but send their own verb in the
    // request line.
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// libcurl's own low-speed limit averages over several seconds, so a request whose body just
// went out would wait seconds longer than asked; the idle limit is therefore checked here.
void set_timeouts(CURL* curl, Transfer& transfer) {
  const HttpRequest& request = *transfer.request;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // The total limit covers the whole transfer, connection setup included.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  // A zero or negative idle limit leaves progress callbacks off, so only the connect and total
  // limits apply.
  if (request.idle_timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  }
}

using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The list is held in a unique_ptr so that a throw partway through frees the nodes already
// appended.
HeaderList header_lines(const HttpHeaders& headers) {
  HeaderList list;
  auto append = [&list](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) throw std::bad_alloc();
    (void)list.release();  // head is the same list, grown, or the first node
    list.reset(head);
  };
  for (const auto& [name, value] : headers) append(name + ": " + value);
  // Bodies go out at once; waiting for "100 Continue" only adds a round trip.
  append("Expect:");
  return list;
}

// The OS error and the TLS verify result are kept only when nonzero, so a zero from libcurl
// becomes an absent value rather than a misleading 0.
HttpError error_from(CURL* curl, CURLcode code) {
  long os_errno = 0;
  long verify = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
  std::optional<int> errno_value;
  if (os_errno != 0) errno_value = static_cast<int>(os_errno);
  std::optional<long> verify_value;
  if (verify != 0) verify_value = verify;
  return HttpError(classify_curl_code(code, errno_value), code, errno_value, verify_value);
}

// The message of an HttpError: the kind's name, a colon, then libcurl's text for the code, for
// example "timeout: " followed by that text.
std::string describe(HttpErrorKind kind, int curl_code) {
  return std::string(kind_name(kind)) + ": " + curl_easy_strerror(static_cast<CURLcode>(curl_code));
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Encodes as application/x-www-form-urlencoded: unreserved bytes pass, a space becomes '+', and
// every other byte becomes %XX in upper-case hex, so "a b&c" gives "a+b%26c". Bytes above 127 are
// escaped one by one, so one UTF-8 character yields several escapes.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
}

}  // namespace

// Appends without checking for an earlier header of the same name, so repeated names are all sent.
void HttpRequest::add_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

// The body is replaced, while the Content-Type header is appended to the list rather than
// replacing one.
void HttpRequest::set_form_body(const FormFields& fields) {
  body = form_encode(fields);
  add_header("Content-Type", "application/x-www-form-urlencoded");
}

void HttpRequest::set_json_body(std::string json_text) {
  body = std::move(json_text);
  add_header("Content-Type", "application/json");
}

// Returns the first header whose name matches ignoring ASCII case; only the last answer's headers
// are present, because on_header clears them at each status line.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// The names serve as the prefix of HttpError messages; the return after the switch covers values
// outside the enum.
const char* kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::tls_certificate: return "tls_certificate";
    case HttpErrorKind::tls: return "tls";
    case HttpErrorKind::timeout: return "timeout";
    case HttpErrorKind::dns: return "dns";
    case HttpErrorKind::refused: return "connection_refused";
    case HttpErrorKind::connection: return "connection";
    case HttpErrorKind::protocol: return "protocol";
    case HttpErrorKind::invalid_request: return "invalid_request";
    case HttpErrorKind::too_many_redirects: return "too_many_redirects";
    case HttpErrorKind::other: return "other";
  }
  return "other";
}

// The what() text comes from describe, so it always starts with the kind's name.
HttpError::HttpError(HttpErrorKind kind, int curl_code, std::optional<int> os_errno,
                     std::optional<long> verify_result)
    : std::runtime_error(describe(kind, curl_code)),
      kind_(kind),
      curl_code_(curl_code),
      os_errno_(os_errno),
      verify_result_(verify_result) {}

HttpStatusError::HttpStatusError(long status)
    : std::runtime_error("HTTP status " + std::to_string(status)), status_(status) {}

// Throws an HttpStatusError carrying the status whenever response.success() is false.
void require_success(const HttpResponse& response) {
  if (!response.success()) throw HttpStatusError(response.status);
}

// Maps a libcurl code to a coarser kind; only a failed connect is split further by its OS error.
// CURLE_COULDNT_CONNECT with ECONNREFUSED gives refused, and with any other or absent errno it
// gives connection.
HttpErrorKind classify_curl_code(int curl_code, std::optional<int> os_errno) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpErrorKind::tls_certificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return HttpErrorKind::tls;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::dns;
    case CURLE_COULDNT_CONNECT:
      // ECONNREFUSED covers POSIX sockets and the WSA value covers Windows sockets; an absent
      // errno compares unequal to both.
      if (os_errno == ECONNREFUSED || os_errno == WSA_CONNECTION_REFUSED) {
        return HttpErrorKind::refused;
      }
      return HttpErrorKind::connection;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
      return HttpErrorKind::connection;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return HttpErrorKind::protocol;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
      return HttpErrorKind::invalid_request;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorKind::too_many_redirects;
    // Every code not listed, CURLE_FAILED_INIT included, maps to other.
    default:
      return HttpErrorKind::other;
  }
}

// Joins the pairs with '&' in FormFields' iteration order; an empty value still gets its '=', so
// a=1 and an empty b give "a=1&b=".
std::string form_encode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    append_form_encoded(out, name);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

HttpResponse perform(const HttpRequest& request) {
  // Global initialisation must come before curl_easy_init, or the handle may be created without
  // it.
  ensure_curl_initialised();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw HttpError(HttpErrorKind::other, CURLE_FAILED_INIT, std::nullopt, std::nullopt);
  CURL* handle = curl.get();

  // The Transfer lives on perform's stack and its address goes to every callback, so it stays in
  // place until curl_easy_perform returns.
  Transfer transfer{&request, handle, {}, {}, nullptr};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // Only http and https are accepted, both for the first URL and for any redirect target.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for resolver time-outs
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  set_method_and_body(handle, request);
  set_timeouts(handle, transfer);
  // The returned state is kept in a local until perform returns, so it outlives both calls to
  // curl_easy_perform.
  auto trust_state = set_transfer_trust(handle, request.trust);

  // The list must outlive the transfer, because libcurl uses the list it is given rather than a
  // copy.
  auto header_list = header_lines(request.headers);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode code = curl_easy_perform(handle);
  // One retry follows a failed peer verification, and only when no sink failed and
  // narrow_trust_for_retry reports a change; the same handle is reused with all other options
  // intact.
  if (code == CURLE_PEER_FAILED_VERIFICATION && !transfer.sink_error &&
      narrow_trust_for_retry(handle, request.trust)) {
    code = curl_easy_perform(handle);
  }
  // The sink error is checked first, then the idle flag, then libcurl's code, because an abort
  // from a callback also yields a libcurl error that would hide the real cause.
  if (transfer.sink_error) std::rethrow_exception(transfer.sink_error);
  if (transfer.idle_expired) {
    throw HttpError(HttpErrorKind::timeout, CURLE_OPERATION_TIMEDOUT, std::nullopt, std::nullopt);
  }
  if (code != CURLE_OK) throw error_from(handle, code);

  // The last partial chunk reaches the sink only here, after every failure check has passed.
  transfer.finish_sink();
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  char* effective = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  // After redirects this is the final URL that answered; it stays empty when libcurl gives none.
  if (effective) transfer.response.effective_url = effective;
  return std::move(transfer.response);
}

}  // namespace tarvix::common
