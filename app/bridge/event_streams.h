// The open event streams, all written by one thread. A stream's socket is handed over once
// its response head and first comment are out; from then on the thread waits on every
// stream's subscription and socket at once, writes each message as one chunk of the chunked
// body, sends a heartbeat comment after a quiet interval, and closes a stream whose reader
// has gone, has stalled too long, or has let too much queue up. An open stream holds a socket
// and its queue, never a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/event_hub.h"
#include "core/result.h"

namespace tavlo::app::bridge {

class EventStreams {
 public:
  explicit EventStreams(EventHub& hub) : hub_(hub) {}
  ~EventStreams();
  EventStreams(const EventStreams&) = delete;
  EventStreams& operator=(const EventStreams&) = delete;

  core::Status start(int heartbeat_ms);
  // Closes every stream and unsubscribes it; later ones are closed as they come.
  void stop();

  // Whether another stream would pass the limit of open streams.
  bool full() const;

  // Any thread. Takes the socket and the subscription; the stream ends (and is unsubscribed
  // from `window`) when it closes.
  void adopt(int fd, std::string window, std::shared_ptr<EventHub::Subscription> sub);

 private:
  using Clock = std::chrono::steady_clock;
  struct Stream {
    int fd = -1;
    std::string window;
    std::shared_ptr<EventHub::Subscription> sub;
    std::string out;  // chunk-framed bytes not yet sent
    Clock::time_point quiet_since;
    Clock::time_point stalled_since;
  };

  void run();
  void poke();
  // False when the stream must end.
  bool pump(Stream& s, Clock::time_point now);
  bool on_socket(Stream& s, short revents);
  void end(Stream& s);

  EventHub& hub_;
  std::chrono::milliseconds heartbeat_{15000};
  int wake_ = -1;
  std::thread thread_;
  std::atomic<std::size_t> open_{0};

  std::mutex mu_;
  std::vector<Stream> arriving_;
  bool stopped_ = false;

  std::vector<Stream> streams_;  // the writer thread's own
};

}  // namespace tavlo::app::bridge
