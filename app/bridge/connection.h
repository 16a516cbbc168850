// One accepted bridge connection as it travels between the head gate (waiting for a request
// head, no thread held), a worker (answering one request) and the event streams, and the
// stream the HTTP library reads and writes it through. The bytes read ahead of the request
// being answered travel with the connection, so a pipelined request is never lost.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavlo::app::bridge {

struct Connection {
  int fd = -1;
  std::string unread;     // received, not yet consumed by a request
  int requests_left = 0;  // the keep-alive budget, counted as the HTTP library counts it
};

// Whether `bytes` begin with a whole request head: the request line and headers up to the
// first empty line. The HTTP library ends a head at the first line that is exactly CRLF, and
// that line always follows a "\n".
bool has_whole_head(std::string_view bytes);

// Waits up to `wait` for more of the connection's next request and takes what has arrived
// (up to the head limit); whether its head is now whole.
bool await_head(Connection& conn, std::chrono::milliseconds wait);

// Shuts the socket down both ways and closes it.
void close_socket(int fd);

// Reads first from the bytes the gate already received, then from the socket with bounded
// pauses and a bounded total; writes wait at most a bounded stall for the reader. Never
// reads past what the library asks for, so what is left belongs to the next request.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::string received);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // The received bytes the request did not consume.
  std::string take_unread();

 private:
  int fd_;
  std::string received_;
  std::size_t consumed_ = 0;
  std::chrono::steady_clock::time_point read_deadline_;
};

}  // namespace tavlo::app::bridge
