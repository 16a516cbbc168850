// The HTTP library's server with connection handling of our own. The library still parses
// each request, routes it and writes the answer; what it no longer does is give every
// connection a thread of its own from accept to close. Here a connection waits in the head
// gate until its request head has arrived, a worker answers that one request, and the
// connection goes back to the gate for the next (the library's keep-alive budget and
// headers unchanged), on to the event streams, or closed. So neither a client that
// dribbles its head nor an open event stream holds a worker.
//
// This relies on two points of the library (0.11, the system's build): the per-connection
// function it calls from its accept loop is virtual, and a subclass may answer one request on
// a stream of its own.
#pragma once

#include <chrono>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/bridge/connection.h"
#include "app/bridge/executor.h"
#include "app/bridge/head_gate.h"
#include "core/result.h"

namespace tavlo::app::bridge {

// What the routes decide, while a request is answered, about the connection it came on.
struct RequestOutcome {
  // The request was turned away with its body unread: nothing more is answered on this
  // connection, and what the client still sends is dropped.
  bool refused_unread = false;
  // The answer goes on outside the library (an event stream): once the library is done, the
  // socket is handed here instead of being kept for the next request or closed.
  std::function<void(int fd)> take_over;
};

// The outcome of the request being answered on the calling thread; null outside one. The
// library gives routes the request and the response, never the connection.
RequestOutcome* current_outcome();

class Transport final : public httplib::Server {
 public:
  Transport();
  ~Transport() override;

  // 127.0.0.1 on `preferred` when it can be had within `wait` (0: an ephemeral port at once),
  // else on an ephemeral port, with a listen queue long enough for bursts of clients; the
  // port, or 0 when nothing could be bound.
  int bind_loopback(int preferred = 0, std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Accepts and answers on threads of its own until stop().
  core::Status start();
  void stop();

 private:
  bool process_and_close_socket(socket_t sock) override;
  void answer_one(Connection conn);

  HeadGate gate_;
  std::unique_ptr<TaskPool> workers_;
  std::thread listener_;
  std::atomic<bool> listener_returned_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace tavlo::app::bridge
