#include "app/bridge/transport.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "app/base/panic.h"
#include "app/bridge/limits.h"

namespace tavlo::app::bridge {

namespace {

thread_local RequestOutcome* answering = nullptr;

class OutcomeScope {
 public:
  explicit OutcomeScope(RequestOutcome& outcome) : previous_(answering) { answering = &outcome; }
  ~OutcomeScope() { answering = previous_; }
  OutcomeScope(const OutcomeScope&) = delete;
  OutcomeScope& operator=(const OutcomeScope&) = delete;

 private:
  RequestOutcome* previous_;
};

// The accept loop's per-connection task only passes the socket to the gate, so it runs on
// the accepting thread itself.
class InlineQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// Writes all of `bytes`, each piece waiting at most the stall a stream's write allows.
bool write_all(ConnectionStream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = stream.write(bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

RequestOutcome* current_outcome() { return answering; }

struct Transport::Later {
  std::mutex mu;
  std::condition_variable cv;
  // Places taken: by the asynchronous calls being read and by the answers handed to commands.
  unsigned taken = 0;
  // No place is given any more, and no pending answer is written: the transport stopped
  // waiting for them.
  bool closed = false;
  // Reached only while not closed: the transport closes this before it lets its workers go.
  Transport* transport = nullptr;
  // Answers handed to commands and not yet sent; each owns its connection meanwhile.
  std::set<LaterAnswer::State*> pending;

  // With mu held.
  void give() {
    --taken;
    cv.notify_all();
  }
};

struct LaterAnswer::State {
  std::shared_ptr<Transport::Later> later;
  Connection conn;
  bool last = false;
  bool chunked = true;

  ~State() {
    std::lock_guard lock(later->mu);
    // Dropped without a send: the client sees its call end. Once closed, the transport has
    // closed the connection itself.
    if (later->pending.erase(this) == 0) return;
    close_socket(conn.fd);
    later->give();
  }
};

void LaterAnswer::send(std::string body) const {
  if (!state_) return;
  auto& later = *state_->later;
  std::lock_guard lock(later.mu);
  if (later.pending.erase(state_.get()) == 0) return;  // sent already, or the transport stopped
  later.transport->finish_later(std::move(state_->conn), state_->last, state_->chunked, std::move(body));
  later.give();
}

Transport::Transport()
    : later_(std::make_shared<Later>()), gate_([this](Connection conn) {
        workers_->submit([this, conn = std::move(conn)]() mutable {
          base::run_guarded(base::PanicScope::EndThread, [&] { answer_one(std::move(conn)); });
        });
      }) {
  later_->transport = this;
  new_task_queue = [] { return new InlineQueue; };
  // Replies are small; without this, Nagle and delayed ACKs add tens of milliseconds per call.
  set_tcp_nodelay(true);
  set_payload_max_length(limits::kMaxBodyBytes);
}

Transport::~Transport() { stop(); }

int Transport::bind_loopback(int preferred, std::chrono::milliseconds wait) {
  int port = 0;
  if (preferred > 0 && preferred < 65536) {
    // A relaunch starts while the process it replaces still holds the port.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (bind_to_port("127.0.0.1", preferred)) {
        port = preferred;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (port <= 0) port = bind_to_any_port("127.0.0.1");
  // The library listens with a queue of 5: a burst of clients beyond it would wait for SYN
  // retries. Listening again on the bound socket only lengthens the queue.
  if (port > 0) ::listen(svr_sock_, limits::kListenBacklog);
  return port;
}

core::Status Transport::start() {
  if (auto started = gate_.start(); !started) return started;
  workers_ = std::make_unique<TaskPool>(limits::kWorkers);
  listener_ = std::thread([this] {
    listen_after_bind();
    listener_returned_ = true;
  });
  // Until the accept loop runs, the library's stop() would not end it.
  while (!is_running() && !listener_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!is_running()) {
    listener_.join();
    return core::Err("the bridge could not listen on 127.0.0.1");
  }
  return {};
}

void Transport::stop_accepting() {
  stopping_ = true;
  httplib::Server::stop();
  if (listener_.joinable()) listener_.join();
  gate_.stop();
}

void Transport::stop(std::chrono::milliseconds answers_wait) {
  stop_accepting();
  // The calls still running get a moment to answer, as the workers finish theirs; a command
  // that takes longer (a quit leaves it no reason to) has its connection closed instead, so
  // that no quit waits on a command. A request a worker takes from here on is answered on it.
  {
    std::unique_lock lock(later_->mu);
    if (!later_->closed) {
      later_->cv.wait_for(lock, answers_wait, [this] { return later_->taken == 0; });
      later_->closed = true;
      for (LaterAnswer::State* state : later_->pending) close_socket(state->conn.fd);
      later_->pending.clear();
    }
  }
  // Joins the workers once each has finished its request; connections still queued are closed.
  workers_.reset();
}

LaterPlace Transport::take_later_place() {
  std::lock_guard lock(later_->mu);
  // A quit stops the commands soon after it stops accepting: a call read meanwhile would be
  // dropped before it ran, or run for a client that is being let go.
  if (later_->closed || stopping_) return LaterPlace::Stopping;
  if (later_->taken >= limits::kMaxLaterAnswers) return LaterPlace::AllTaken;
  ++later_->taken;
  return LaterPlace::Taken;
}

void Transport::give_later_place() {
  std::lock_guard lock(later_->mu);
  later_->give();
}

void Transport::finish_later(Connection conn, bool last, bool chunked, std::string body) {
  // The thread that has the body is the command's own; writing to a reader that stalls is a
  // worker's wait, as every other answer's is.
  workers_->submit([this, conn = std::move(conn), last, chunked, body = std::move(body)]() mutable {
    base::run_guarded(base::PanicScope::EndThread, [&] { write_later(std::move(conn), last, chunked, body); });
  });
}

void Transport::write_later(Connection conn, bool last, bool chunked, const std::string& body) {
  ConnectionStream stream(conn.fd, {});
  if (!chunked) {
    // The head announced no length: the body ends with the connection.
    (void)write_all(stream, body);
    close_socket(conn.fd);
    return;
  }
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  const bool written = body.empty() ? write_all(stream, "0\r\n\r\n")
                                    : write_all(stream, size) && write_all(stream, body) &&
                                          write_all(stream, "\r\n0\r\n\r\n");
  if (!written || last || --conn.requests_left <= 0 || stopping_) {
    close_socket(conn.fd);
    return;
  }
  carry_on(std::move(conn));
}

bool Transport::next_head_here(Connection& conn) {
  // A client calling in turn sends its next request as soon as it has read this answer; a
  // moment's wait for it here saves two thread hand-offs per call. Any slower client goes
  // back to the gate.
  if (has_whole_head(conn.unread) || await_head(conn, limits::kNextRequestWait)) return true;
  gate_.admit(std::move(conn));
  return false;
}

void Transport::carry_on(Connection conn) {
  if (next_head_here(conn)) answer_one(std::move(conn));
}

bool Transport::process_and_close_socket(socket_t sock) {
  Connection conn;
  conn.fd = sock;
  conn.requests_left = static_cast<int>(keep_alive_max_count_);
  gate_.admit(std::move(conn));
  return true;
}

void Transport::answer_one(Connection conn) {
  for (;;) {
    if (stopping_) {
      close_socket(conn.fd);
      return;
    }
    ConnectionStream stream(conn.fd, std::move(conn.unread));
    RequestOutcome outcome;
    outcome.reserve_later = [this, &outcome] {
      if (outcome.may_answer_later) return LaterPlace::Taken;
      const LaterPlace place = take_later_place();
      outcome.may_answer_later = place == LaterPlace::Taken;
      return place;
    };
    bool client_closes = false;
    bool answered = false;
    try {
      OutcomeScope scope(outcome);
      // The last request of the budget is answered with "Connection: close", as the library's
      // own loop does.
      answered = process_request(stream, conn.requests_left == 1, client_closes, nullptr);
    } catch (...) {
      if (outcome.may_answer_later) give_later_place();
      close_socket(conn.fd);
      throw;
    }
    if (outcome.answer_later && outcome.may_answer_later) {
      // The place the call took goes with the answer.
      auto state = std::make_shared<LaterAnswer::State>();
      state->later = later_;
      state->conn = Connection{conn.fd, stream.take_unread(), conn.requests_left};
      state->last = client_closes || conn.requests_left == 1;
      state->chunked = outcome.chunked;
      {
        std::lock_guard lock(later_->mu);
        if (later_->closed) {
          // The transport no longer waits for answers: the command is not started (the state,
          // never pending, leaves the connection to this).
          close_socket(conn.fd);
          later_->give();
          return;
        }
        later_->pending.insert(state.get());
      }
      outcome.answer_later(LaterAnswer(std::move(state)));
      return;
    }
    if (outcome.may_answer_later) give_later_place();
    if (outcome.take_over) {
      outcome.take_over(conn.fd);
      return;
    }
    if (outcome.refused_unread) {
      gate_.drain(conn.fd);
      return;
    }
    if (!answered || client_closes || --conn.requests_left <= 0 || stopping_) {
      close_socket(conn.fd);
      return;
    }
    conn.unread = stream.take_unread();
    if (!next_head_here(conn)) return;
  }
}

}  // namespace tavlo::app::bridge
