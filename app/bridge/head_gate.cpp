/*
 * Holds sockets on one epoll thread until a whole request head has arrived, then hands each
 * connection to ready_. Other threads enqueue through inbox_ under mu_ and write the wake_
 * eventfd. Only the gate thread touches waiting_ and deadlines_. deadlines_ orders (deadline,
 * serial, fd) so its first entry is always the nearest, and it drives both the epoll timeout and
 * eviction. A draining entry reads and drops what the client still sends until it ends, enough has
 * been dropped, or its time is up; then the socket closes.
 */
#include "app/bridge/head_gate.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/base/panic.h"
#include "app/bridge/limits.h"

namespace tavlo::app::bridge {

namespace {

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

HeadGate::HeadGate(Ready ready) : ready_(std::move(ready)) {}

// Stopping first joins the thread, which still uses both descriptors.
HeadGate::~HeadGate() {
  stop();
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

core::Status HeadGate::start() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || wake_ < 0) return core::Err("the bridge could not set up its connection watch");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  // Writing wake_ makes epoll_wait return so the thread sees inbox_ and stopped_.
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0)
    return core::Err("the bridge could not set up its connection watch");
  thread_ = std::thread([this] { base::run_guarded(base::PanicScope::EndProcess, [this] { run(); }); });
  return {};
}

void HeadGate::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // Wakes the gate thread, which sees stopped_, closes every waiting socket and returns.
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  thread_.join();
}

void HeadGate::admit(Connection conn) {
  Waiting w;
  w.conn = std::move(conn);
  enqueue(std::move(w));
}

void HeadGate::drain(int fd) {
  // The answer is out: the end of our side follows it, so the client reads the answer and
  // then the end, whatever it is still sending.
  ::shutdown(fd, SHUT_WR);
  // Only fd is set: a draining entry keeps no unread bytes and is never handed on.
  Waiting w;
  w.conn.fd = fd;
  w.draining = true;
  enqueue(std::move(w));
}

void HeadGate::enqueue(Waiting w) {
  const int fd = w.conn.fd;
  bool taken = false;
  {
    std::lock_guard lock(mu_);
    if (!stopped_) {
      inbox_.push_back(std::move(w));
      taken = true;
    }
  }
  // After stop() no thread would watch it, so the socket is closed on the calling thread.
  if (!taken) {
    close_socket(fd);
    return;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void HeadGate::run() {
  epoll_event events[64];
  for (;;) {
    int timeout = -1;
    if (!deadlines_.empty()) {
      // The set's first entry has the earliest deadline; a deadline already past gives a zero
      // timeout, not an infinite one.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::get<0>(*deadlines_.begin()) - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    // On failure n is -1 and the loop goes straight to the deadline sweep.
    const int n = ::epoll_wait(epoll_, events, 64, timeout);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd != wake_) {
        on_readable(fd);
        continue;
      }
      std::uint64_t count;
      // Reading resets the eventfd counter, so one wakeup serves any number of enqueues.
      [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
      std::vector<Waiting> arrived;
      bool stopping;
      {
        std::lock_guard lock(mu_);
        arrived.swap(inbox_);
        stopping = stopped_;
      }
      // Arrivals are watched before the stop check, so close_everything() also closes those that
      // were added to waiting_.
      for (auto& w : arrived) watch(std::move(w));
      if (stopping) {
        close_everything();
        return;
      }
    }
    // close_waiting() erases the first deadline each time, so every entry whose deadline has
    // passed is closed.
    const auto now = Clock::now();
    while (!deadlines_.empty() && std::get<0>(*deadlines_.begin()) <= now) close_waiting(std::get<2>(*deadlines_.begin()));
  }
}

void HeadGate::watch(Waiting w) {
  // A connection may already hold the next request's head in its unread bytes; it is handed on
  // without waiting on epoll.
  if (!w.draining && has_whole_head(w.conn.unread)) {
    ready_(std::move(w.conn));
    return;
  }
  const int fd = w.conn.fd;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  // A socket epoll cannot watch is closed, not kept.
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    close_socket(fd);
    return;
  }
  w.deadline = Clock::now() + (w.draining ? limits::kDrainWait : limits::kHeadWait);
  // The serial keeps each key distinct and lets forget() rebuild the exact tuple to erase.
  w.serial = next_serial_++;
  deadlines_.emplace(w.deadline, w.serial, fd);
  // Past kMaxWaitingConnections, entries with the nearest deadline are closed first, and that can
  // be the one just added.
  waiting_[fd] = std::move(w);
  while (waiting_.size() > limits::kMaxWaitingConnections) close_waiting(std::get<2>(*deadlines_.begin()));
}

void HeadGate::on_readable(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  Waiting& w = it->second;
  char buf[16384];
  bool ended = false;
  for (;;) {
    const std::size_t room =
        w.draining ? sizeof buf : std::min(sizeof buf, limits::kMaxHeadBytes - w.conn.unread.size());
    // A full head buffer stops reading; unless it holds a whole head, the connection is closed
    // below.
    if (room == 0) break;
    const ssize_t got = ::recv(fd, buf, room, MSG_DONTWAIT);
    if (got > 0) {
      if (w.draining) w.dropped += static_cast<std::size_t>(got);
      else w.conn.unread.append(buf, static_cast<std::size_t>(got));
      if (w.draining && w.dropped >= limits::kDrainBytes) break;
      continue;
    }
    // Zero means the client closed its side and a hard error ends it too; a transient error only
    // means nothing more is there now.
    ended = got == 0 || !transient(errno);
    break;
  }
  if (w.draining) {
    if (ended || w.dropped >= limits::kDrainBytes) close_waiting(fd);
    return;
  }
  // The head is checked before the end, so a head that arrives along with the client's close is
  // still handed on.
  if (has_whole_head(w.conn.unread)) {
    Connection conn = std::move(w.conn);
    // forget() drops the fd from epoll and the deadlines without closing it, because the
    // connection now belongs to ready_.
    forget(fd);
    ready_(std::move(conn));
    return;
  }
  if (ended || w.conn.unread.size() >= limits::kMaxHeadBytes) close_waiting(fd);
}

void HeadGate::forget(int fd) {
  auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  // Rebuilds the same tuple watch() inserted, so exactly this entry leaves the set.
  deadlines_.erase(Deadline{it->second.deadline, it->second.serial, fd});
  waiting_.erase(it);
}

void HeadGate::close_waiting(int fd) {
  forget(fd);
  close_socket(fd);
}

void HeadGate::close_everything() {
  for (auto& [fd, w] : waiting_) close_socket(fd);
  waiting_.clear();
  deadlines_.clear();
}

}  // namespace tavlo::app::bridge
