/*
 * Handles the socket side of a bridge connection. await_head drains non-blocking reads into
 * conn.unread, up to the head limit, and reports whether a whole head has arrived.
 * ConnectionStream then gives the HTTP library those buffered bytes first and the socket after
 * them, with each wait bounded by poll. take_unread returns what the request did not consume, so
 * the next request starts from it.
 */
#include "app/bridge/connection.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/bridge/limits.h"

namespace tavlo::app::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// An interrupted poll restarts with the full wait. Any reported event counts, including the error
// and hangup conditions poll always reports, and the following recv or send then shows them.
bool wait_for(int fd, short events, std::chrono::milliseconds wait) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Uses numeric host and port only, so no name lookup happens. On any failure, `ip` and `port` are
// left as they were.
void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return;
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0) return;
  ip = host;
  port = std::atoi(serv);
}

}  // namespace

// "GET / HTTP/1.1\r\n\r\n" contains "\n\r\n" where the headers end.
bool has_whole_head(std::string_view bytes) { return bytes.find("\n\r\n") != std::string_view::npos; }

// Waits once, then reads without blocking until no data is left, the peer closes (recv returns 0)
// or the head limit is reached. Each recv is capped, so `unread` never grows past kMaxHeadBytes.
bool await_head(Connection& conn, std::chrono::milliseconds wait) {
  if (!wait_for(conn.fd, POLLIN, wait)) return false;
  char buf[16384];
  while (conn.unread.size() < limits::kMaxHeadBytes) {
    const ssize_t got = ::recv(conn.fd, buf, std::min(sizeof buf, limits::kMaxHeadBytes - conn.unread.size()), MSG_DONTWAIT);
    if (got <= 0) break;
    conn.unread.append(buf, static_cast<std::size_t>(got));
  }
  return has_whole_head(conn.unread);
}

void close_socket(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// The read deadline starts when the stream is made, so it bounds the total time spent reading the
// body.
ConnectionStream::ConnectionStream(int fd, std::string received)
    : fd_(fd), received_(std::move(received)), read_deadline_(Clock::now() + limits::kBodyWait) {}

// Bytes still buffered count as readable without polling the socket.
bool ConnectionStream::is_readable() const {
  return consumed_ < received_.size() || wait_for(fd_, POLLIN, limits::kBodyPause);
}

bool ConnectionStream::is_writable() const { return wait_for(fd_, POLLOUT, limits::kWriteStall); }

// A single call is served either from the buffer or from the socket, never from both, so it
// returns at most what the buffer holds.
ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (consumed_ < received_.size()) {
    const std::size_t n = std::min(size, received_.size() - consumed_);
    std::memcpy(ptr, received_.data() + consumed_, n);
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    // Rounding up makes a sub-millisecond remainder wait 1 ms instead of 0. Each wait is also cut
    // to kBodyPause.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(read_deadline_ - Clock::now());
    if (left.count() <= 0) return -1;
    if (!wait_for(fd_, POLLIN, std::min<std::chrono::milliseconds>(left, limits::kBodyPause))) return -1;
    const ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (!transient(errno)) return -1;
  }
}

// May return fewer bytes than asked. MSG_NOSIGNAL turns a write to a closed peer into an error
// instead of SIGPIPE.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  for (;;) {
    if (!wait_for(fd_, POLLOUT, limits::kWriteStall)) return -1;
    const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (!transient(errno)) return -1;
  }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const { address_of(fd_, true, ip, port); }

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const { address_of(fd_, false, ip, port); }

// Drops the consumed prefix first, so only the bytes the request left unread are handed on.
std::string ConnectionStream::take_unread() {
  received_.erase(0, consumed_);
  consumed_ = 0;
  return std::move(received_);
}

}  // namespace tavlo::app::bridge
