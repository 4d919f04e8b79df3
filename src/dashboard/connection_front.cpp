/*
 * Connection buffers the bytes received on a socket and later serves them as a blocking ByteSource
 * with a time-out per wait. ConnectionFront runs one thread that polls every waiting socket
 * together. Other threads hand connections in through add(), under the mutex into added_, and
 * raise the wake signal; the thread moves them into waiting_ and appends what arrives. On each
 * pass it gives connections holding a whole head to the HeadReady callback, and answers and closes
 * those that are too large or late. stop() sets the flag, wakes the thread and joins it; run then
 * destroys every connection it still holds, closing their sockets.
 */
#include "dashboard/connection_front.h"

#include <algorithm>

#include "dashboard/request_head.h"

namespace tarvix::dashboard {
namespace {

using platform::SOCKET_WOULD_BLOCK;
using platform::SocketEvent;
constexpr std::size_t RECEIVE_CHUNK = 16 * 1024;
// Upper bound of one poll; run shortens it to the nearest connection deadline.
constexpr int MAX_POLL_WAIT_MS = 1000;

const char TIMEOUT_ANSWER[] =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char HEAD_TOO_LARGE_ANSWER[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";

// True for an empty buffer or one holding only CR and LF, such as blank lines after a previous
// answer; such a connection is closed on time-out without the 408.
bool only_blank(std::string_view text) {
  return text.find_first_not_of("\r\n") == std::string_view::npos;
}

}  // namespace

Connection::~Connection() {
  if (fd_ != platform::NO_SOCKET) platform::close_socket(fd_);
}

// A count past the end is clamped; once everything is consumed the buffer is emptied, so it does
// not grow across requests on a kept-alive connection.
void Connection::consume(std::size_t count) {
  offset_ = std::min(offset_ + count, received_.size());
  if (offset_ == received_.size()) {
    received_.clear();
    offset_ = 0;
  }
}

// Consumed bytes are dropped before appending, so received_ never carries a dead prefix and
// pending() stays the unconsumed tail.
void Connection::append(const char* data, std::size_t size) {
  if (offset_ > 0) {
    received_.erase(0, offset_);
    offset_ = 0;
  }
  received_.append(data, size);
}

// Buffered bytes come first, so the part of a body that arrived together with the head is not
// lost; only an empty buffer leads to a wait of up to timeout and a receive of at most 16 KiB.
ssize_t Connection::read(char* data, std::size_t size) {
  while (pending().empty()) {
    if (!platform::wait_for(fd_, SocketEvent::readable, timeout)) return -1;
    char buffer[RECEIVE_CHUNK];
    std::ptrdiff_t got = platform::receive_now(fd_, buffer, sizeof buffer);
    if (got == SOCKET_WOULD_BLOCK) continue;
    // The peer closing its sending side gives 0, which ChunkedBody sees as the end of input; any
    // other failure gives -1.
    if (got <= 0) return got == 0 ? 0 : -1;
    append(buffer, static_cast<std::size_t>(got));
  }
  std::size_t count = std::min(size, pending().size());
  std::copy_n(pending().data(), count, data);
  consume(count);
  return static_cast<ssize_t>(count);
}

bool Connection::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    if (!platform::wait_for(fd_, SocketEvent::writable, timeout)) return false;
    // send_now may take only part of the data, so the loop advances through it until every byte is
    // sent.
    std::ptrdiff_t sent = platform::send_now(fd_, data, size);
    if (sent == SOCKET_WOULD_BLOCK) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void Connection::close_gracefully(std::chrono::milliseconds linger) {
  platform::shutdown_sending(fd_);
  // Closing with unread bytes would reset the connection and could destroy the answer before
  // the client reads it, so what the client is still sending is read and dropped for a moment.
  const auto until = std::chrono::steady_clock::now() + linger;
  char buffer[RECEIVE_CHUNK];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // With linger 0 the wait is skipped and one receive drops what has already arrived; otherwise
    // reading repeats until the peer stops sending, a receive fails, or the time runs out.
    if (left.count() > 0 && !platform::wait_for(fd_, SocketEvent::readable, left)) break;
    if (platform::receive_now(fd_, buffer, sizeof buffer) <= 0 || left.count() <= 0) break;
  }
  platform::close_socket(fd_);
  fd_ = platform::NO_SOCKET;
}

ConnectionFront::ConnectionFront(Limits limits, HeadReady ready)
    : limits_(limits), ready_(std::move(ready)) {
  // The thread starts only after every member it reads is built, and the destructor's stop() joins
  // it.
  thread_ = std::thread([this] { run(); });
}

ConnectionFront::~ConnectionFront() { stop(); }

void ConnectionFront::add(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(mutex_);
    // The rejected connection is destroyed on return, and ~Connection closes its socket.
    if (stopping_) return;  // closed as it goes
    // The deadline counts from the hand-over, so a kept-alive connection gets a fresh head_time
    // for its next head.
    connection->deadline = std::chrono::steady_clock::now() + limits_.head_time;
    added_.push_back(std::move(connection));
  }
  wake_.raise();
}

void ConnectionFront::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.raise();
  // Once stopping_ is set, a second call, such as the destructor's after an explicit stop, returns
  // at the flag check, so the join happens only once.
  if (thread_.joinable()) thread_.join();
}

// Moves new connections into the waiting set; when it is over the limit, the connections that
// have waited longest make room.
void ConnectionFront::take_added() {
  std::vector<std::unique_ptr<Connection>> added;
  {
    std::lock_guard lock(mutex_);
    added.swap(added_);
  }
  for (auto& connection : added) waiting_.push_back(std::move(connection));
  // All deadlines are hand-over time plus the same head_time, so the earliest deadline marks the
  // longest wait; erasing it destroys the Connection and closes its socket without an answer. With
  // a limit of 100 and 103 waiting, the three earliest go.
  while (waiting_.size() > limits_.max_connections) {
    auto oldest =
        std::min_element(waiting_.begin(), waiting_.end(),
                         [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
    waiting_.erase(oldest);
  }
}

// Hands on every connection holding a whole head; answers and closes those whose head is too
// large or late.
void ConnectionFront::serve_ready(std::vector<std::unique_ptr<Connection>>& waiting) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Connection>> still_waiting;
  for (auto& connection : waiting) {
    if (!connection) continue;
    // A head whose end has arrived is handed on even when it exceeds max_head_bytes; the 431
    // applies only while no head end is present. The callback runs on this thread, so a slow
    // callback delays every waiting connection.
    if (head_end(connection->pending()) != std::string_view::npos) {
      ready_(std::move(connection));
    } else if (connection->pending().size() > limits_.max_head_bytes) {
      // The fixed answer is sent once, without waiting for room; whatever send_now accepts is all
      // the client gets before the close.
      platform::send_now(connection->fd(), HEAD_TOO_LARGE_ANSWER, sizeof HEAD_TOO_LARGE_ANSWER - 1);
      connection->close_gracefully(std::chrono::milliseconds(0));
    } else if (now >= connection->deadline) {
      if (!only_blank(connection->pending())) {
        platform::send_now(connection->fd(), TIMEOUT_ANSWER, sizeof TIMEOUT_ANSWER - 1);
      }
      connection->close_gracefully(std::chrono::milliseconds(0));
    } else {
      still_waiting.push_back(std::move(connection));
    }
  }
  waiting.swap(still_waiting);
}

void ConnectionFront::run() {
  std::vector<platform::SocketHandle> sockets;
  std::vector<bool> readable;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    take_added();
    serve_ready(waiting_);

    auto now = std::chrono::steady_clock::now();
    int wait_ms = MAX_POLL_WAIT_MS;
    for (const auto& connection : waiting_) {
      // Rounding up turns a deadline 0.3 ms away into a 1 ms wait instead of 0; a deadline already
      // passed clamps to 0, so the poll returns at once and serve_ready handles it on the next
      // pass.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(connection->deadline - now).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
    }
    sockets.clear();
    for (const auto& connection : waiting_) sockets.push_back(connection->fd());
    // sockets is built in waiting_'s order, and the loop below reads readable[i] as the flag of
    // waiting_[i]; a false result from wait_any ends the thread the same way stopping does.
    if (!platform::wait_any(wake_, sockets, readable, std::chrono::milliseconds(wait_ms))) break;
    wake_.clear();

    char buffer[RECEIVE_CHUNK];
    for (std::size_t i = 0; i < readable.size(); ++i) {
      if (!readable[i]) continue;
      auto& connection = waiting_[i];
      std::ptrdiff_t got = platform::receive_now(connection->fd(), buffer, sizeof buffer);
      if (got > 0) {
        connection->append(buffer, static_cast<std::size_t>(got));
      } else if (got != SOCKET_WOULD_BLOCK) {
        connection.reset();  // the client went away before finishing its head
      }
    }
    // Closed entries are removed only after the loop, so the indices stay aligned with readable
    // while it runs.
    std::erase_if(waiting_, [](const auto& connection) { return !connection; });
  }
  // Destroying the remaining connections closes their sockets; added_ is cleared under the lock
  // because other threads may still call add, which adds nothing once stopping_ is set.
  waiting_.clear();
  std::lock_guard lock(mutex_);
  added_.clear();
}

}  // namespace tarvix::dashboard
