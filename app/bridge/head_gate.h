// Where bridge connections wait for a whole request head: one thread watches them all, and
// only a connection whose head has arrived is handed on to a worker. A client that sends its
// head slowly, or nothing at all, holds a socket here but never a thread, and is closed when
// its head is late or too large, or when too many are waiting (the nearest to its deadline
// first). Refused connections whose body was left unread also end here: what follows is read
// and dropped for a short while, so the refusal reaches the client rather than a reset.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "app/bridge/connection.h"
#include "core/result.h"

namespace tavlo::app::bridge {

class HeadGate {
 public:
  // Called on the gate's thread with each connection whose head is whole; must not block.
  using Ready = std::function<void(Connection)>;

  explicit HeadGate(Ready ready);
  ~HeadGate();
  HeadGate(const HeadGate&) = delete;
  HeadGate& operator=(const HeadGate&) = delete;

  core::Status start();
  // Closes every connection still waiting; later ones are closed as they come.
  void stop();

  // Any thread. The connection waits for its next head (handed on at once when the bytes it
  // carries already hold one).
  void admit(Connection conn);
  // Any thread, after the answer was written: no more is answered on this connection.
  void drain(int fd);

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    Connection conn;
    bool draining = false;
    std::size_t dropped = 0;
    Clock::time_point deadline;
    std::uint64_t serial = 0;
  };
  using Deadline = std::tuple<Clock::time_point, std::uint64_t, int>;

  void enqueue(Waiting w);
  void run();
  void watch(Waiting w);
  void on_readable(int fd);
  void forget(int fd);
  void close_waiting(int fd);
  void close_everything();

  Ready ready_;
  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;

  std::mutex mu_;
  std::vector<Waiting> inbox_;
  bool stopped_ = false;

  // The gate thread's own.
  std::unordered_map<int, Waiting> waiting_;
  std::set<Deadline> deadlines_;
  std::uint64_t next_serial_ = 0;
};

}  // namespace tavlo::app::bridge
