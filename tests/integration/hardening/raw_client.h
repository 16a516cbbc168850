// A plain TCP client on 127.0.0.1 for what an HTTP library will not send: two Host headers,
// a head that never ends, a body streamed without end. Every wait is bounded by a patience
// that only ends a failing test; nothing here measures time.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tavlo::test {

class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("no socket for the raw client");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      throw std::runtime_error("the raw client could not connect");
    }
    // A server that stops reading without closing fails the test instead of hanging it.
    timeval patience{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False once the server has closed or reset the connection (or stopped reading).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Whatever arrives within `patience`, or until the server closes; appended to received().
  // False when the connection has ended (closed or reset).
  bool receive(std::chrono::milliseconds patience) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return false;
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Receives until `text` has arrived or the connection ends; whether it arrived.
  bool receive_until(std::string_view text, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (received_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!receive(std::chrono::milliseconds(50))) return received_.find(text) != std::string::npos;
    }
    return true;
  }

  // Receives until the server ends the connection; whether it did within `patience`.
  bool receive_until_closed(std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline)
      if (!receive(std::chrono::milliseconds(50))) return true;
    return false;
  }

  const std::string& received() const { return received_; }
  std::string take_received() { return std::exchange(received_, {}); }
  void consume(std::size_t n) { received_.erase(0, n); }

 private:
  int fd_;
  std::string received_;
};

// One answer read off the front of `bytes`: its status and body (the body by Content-Length,
// or its chunks put together), and how many bytes it took; none while it is incomplete.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
  std::size_t size = 0;
};

inline std::optional<RawAnswer> first_answer(std::string_view bytes) {
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos || bytes.substr(0, 9).size() < 9) return std::nullopt;
  RawAnswer a;
  a.head = std::string(bytes.substr(0, end + 4));
  a.status = std::atoi(a.head.c_str() + 9);
  if (a.head.find("Transfer-Encoding: chunked\r\n") != std::string::npos) {
    for (std::size_t at = end + 4;;) {
      const auto line_end = bytes.find("\r\n", at);
      if (line_end == std::string_view::npos) return std::nullopt;
      const std::size_t length = std::strtoul(std::string(bytes.substr(at, line_end - at)).c_str(), nullptr, 16);
      at = line_end + 2;
      if (bytes.size() < at + length + 2) return std::nullopt;
      if (length == 0) {
        a.size = at + 2;
        return a;
      }
      a.body.append(bytes.substr(at, length));
      at += length + 2;
    }
  }
  std::size_t length = 0;
  if (const auto at = a.head.find("Content-Length: "); at != std::string::npos)
    length = std::strtoul(a.head.c_str() + at + 16, nullptr, 10);
  if (bytes.size() < end + 4 + length) return std::nullopt;
  a.body = std::string(bytes.substr(end + 4, length));
  a.size = end + 4 + length;
  return a;
}

}  // namespace tavlo::test
