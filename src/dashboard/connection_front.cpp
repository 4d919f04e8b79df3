#include "dashboard/connection_front.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "dashboard/request_head.h"

namespace tarvix::dashboard {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int NO_SIGNAL = MSG_NOSIGNAL;
#else
constexpr int NO_SIGNAL = 0;  // where the flag is missing, the dashboard ignores SIGPIPE
#endif
constexpr std::size_t RECEIVE_CHUNK = 16 * 1024;
constexpr int MAX_POLL_WAIT_MS = 1000;

const char TIMEOUT_ANSWER[] =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char HEAD_TOO_LARGE_ANSWER[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";

bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool only_blank(std::string_view text) {
  return text.find_first_not_of("\r\n") == std::string_view::npos;
}

}  // namespace

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::consume(std::size_t count) {
  offset_ = std::min(offset_ + count, received_.size());
  if (offset_ == received_.size()) {
    received_.clear();
    offset_ = 0;
  }
}

void Connection::append(const char* data, std::size_t size) {
  if (offset_ > 0) {
    received_.erase(0, offset_);
    offset_ = 0;
  }
  received_.append(data, size);
}

ssize_t Connection::read(char* data, std::size_t size) {
  if (pending().empty()) {
    if (!wait_for(fd_, POLLIN, timeout)) return -1;
    char buffer[RECEIVE_CHUNK];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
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
    if (!wait_for(fd_, POLLOUT, timeout)) return false;
    ssize_t sent = ::send(fd_, data, size, NO_SIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void Connection::close_gracefully(std::chrono::milliseconds linger) {
  ::shutdown(fd_, SHUT_WR);
  // Closing with unread bytes would reset the connection and could destroy the answer before
  // the client reads it, so what the client is still sending is read and dropped for a moment.
  const auto until = std::chrono::steady_clock::now() + linger;
  char buffer[RECEIVE_CHUNK];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() > 0 && !wait_for(fd_, POLLIN, left)) break;
    if (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) <= 0 || left.count() <= 0) break;
  }
  ::close(fd_);
  fd_ = -1;
}

ConnectionFront::ConnectionFront(Limits limits, HeadReady ready)
    : limits_(limits), ready_(std::move(ready)) {
  if (::pipe(wake_pipe_) != 0) throw std::system_error(errno, std::generic_category());
  for (int fd : wake_pipe_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  thread_ = std::thread([this] { run(); });
}

ConnectionFront::~ConnectionFront() {
  stop();
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void ConnectionFront::add(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // closed as it goes
    connection->deadline = std::chrono::steady_clock::now() + limits_.head_time;
    added_.push_back(std::move(connection));
  }
  wake();
}

void ConnectionFront::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

void ConnectionFront::wake() {
  char byte = 1;
  [[maybe_unused]] auto written = ::write(wake_pipe_[1], &byte, 1);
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
    if (head_end(connection->pending()) != std::string_view::npos) {
      ready_(std::move(connection));
    } else if (connection->pending().size() > limits_.max_head_bytes) {
      ::send(connection->fd(), HEAD_TOO_LARGE_ANSWER, sizeof HEAD_TOO_LARGE_ANSWER - 1,
             NO_SIGNAL | MSG_DONTWAIT);
      connection->close_gracefully(std::chrono::milliseconds(0));
    } else if (now >= connection->deadline) {
      if (!only_blank(connection->pending())) {
        ::send(connection->fd(), TIMEOUT_ANSWER, sizeof TIMEOUT_ANSWER - 1,
               NO_SIGNAL | MSG_DONTWAIT);
      }
      connection->close_gracefully(std::chrono::milliseconds(0));
    } else {
      still_waiting.push_back(std::move(connection));
    }
  }
  waiting.swap(still_waiting);
}

void ConnectionFront::run() {
  std::vector<pollfd> entries;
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
      auto left = std::chrono::ceil<std::chrono::milliseconds>(connection->deadline - now).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
    }
    entries.assign(1, pollfd{wake_pipe_[0], POLLIN, 0});
    for (const auto& connection : waiting_) entries.push_back({connection->fd(), POLLIN, 0});
    if (::poll(entries.data(), entries.size(), wait_ms) < 0 && errno != EINTR) break;

    char buffer[RECEIVE_CHUNK];
    if (entries[0].revents != 0) {
      while (::read(wake_pipe_[0], buffer, sizeof buffer) > 0) {
      }
    }
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].revents == 0) continue;
      auto& connection = waiting_[i - 1];
      ssize_t got = ::recv(connection->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        connection->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        connection.reset();  // the client went away before finishing its head
      }
    }
    std::erase_if(waiting_, [](const auto& connection) { return !connection; });
  }
  waiting_.clear();
  std::lock_guard lock(mutex_);
  added_.clear();
}

}  // namespace tarvix::dashboard
