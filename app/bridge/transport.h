// The HTTP library's server with connection handling of our own. The library still parses
// each request, routes it and writes the answer; what it no longer does is give every
// connection a thread of its own from accept to close. Here a connection waits in the head
// gate until its request head has arrived, a worker answers that one request, and the
// connection goes back to the gate for the next (the library's keep-alive budget and
// headers unchanged), on to the event streams, or closed. An answer may also follow later:
// the head goes out, the worker goes back, and once another thread has the body a worker
// writes it and carries on with the connection. So neither a client that dribbles its head,
// an open event stream nor a command that waits for long holds a worker.
//
// This relies on two points of the library (0.11, the system's build): the per-connection
// function it calls from its accept loop is virtual, and a subclass may answer one request on
// a stream of its own.
#pragma once

#include <chrono>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/bridge/connection.h"
#include "app/bridge/executor.h"
#include "app/bridge/head_gate.h"
#include "app/bridge/limits.h"
#include "core/result.h"

namespace tavlo::app::bridge {

class Transport;

// The body of an answer whose head has gone out with a body of no set length (chunked, or up to
// the connection's end for an HTTP/1.0 client): any thread sends it once, when it is known, and
// the transport writes it and carries on with the connection. Copies are handles on the same
// answer; the first send counts. When the last handle goes without a send (its work was
// dropped), the connection is closed: the client sees the call end instead of waiting for
// ever. So does a send after the transport stopped waiting for it. A handle may outlive the
// transport.
class LaterAnswer {
 public:
  void send(std::string body) const;

 private:
  friend class Transport;
  struct State;
  explicit LaterAnswer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Whether a call found a place for its answer to follow later, and why not: all of them are
// taken (limits::kMaxLaterAnswers), or the transport is stopping and starts no more calls.
enum class LaterPlace { Taken, AllTaken, Stopping };

// What the routes decide, while a request is answered, about the connection it came on.
struct RequestOutcome {
  // The request was turned away with its body unread: nothing more is answered on this
  // connection, and what the client still sends is dropped.
  bool refused_unread = false;
  // The answer goes on outside the library (an event stream): once the library is done, the
  // socket is handed here instead of being kept for the next request or closed.
  std::function<void(int fd)> take_over;
  // Set by the transport: takes a place for this request's answer to follow later, once per
  // request; whether one was free, and else why not. Sets may_answer_later.
  std::function<LaterPlace()> reserve_later;
  bool may_answer_later = false;
  // The head has gone out with nothing of the body: once the library is done, the transport
  // hands this the means to send the body and lets the worker go. Only when may_answer_later
  // was set. `chunked`: the head announced a chunked body; otherwise the body ends with the
  // connection.
  std::function<void(LaterAnswer)> answer_later;
  bool chunked = true;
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
  // Accepts no more connections and closes those waiting for a request; the calls under way
  // still get their answers, and a call read from here on finds no place for an answer that
  // would follow later (LaterPlace::Stopping): it is not started.
  void stop_accepting();
  // The same, then gives the answers still on their way at most `answers_wait`: a connection
  // whose answer has not come by then is closed, and what its command sends later goes
  // nowhere. The workers finish the request each is answering (each read and write bounded)
  // and are joined.
  void stop(std::chrono::milliseconds answers_wait = limits::kStopWait);

 private:
  friend class LaterAnswer;
  // The places of answers that follow later, shared with every answer's state so that a
  // command that answers after the transport has gone finds it closed.
  struct Later;

  bool process_and_close_socket(socket_t sock) override;
  void answer_one(Connection conn);
  // After an answer: the connection's next request on this worker when it comes at once,
  // else the connection back to the gate.
  // True when the connection's next request head is here; otherwise it went back to the gate.
  bool next_head_here(Connection& conn);
  void carry_on(Connection conn);
  LaterPlace take_later_place();
  void give_later_place();
  // Hands a later answer's body to a worker, which writes it and carries on with the
  // connection (closed after it when `last`). Called with the places' lock held, while they
  // are open, so the workers are there.
  void finish_later(Connection conn, bool last, bool chunked, std::string body);
  void write_later(Connection conn, bool last, bool chunked, const std::string& body);

  std::shared_ptr<Later> later_;
  HeadGate gate_;
  std::unique_ptr<TaskPool> workers_;
  std::thread listener_;
  std::atomic<bool> listener_returned_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace tavlo::app::bridge
