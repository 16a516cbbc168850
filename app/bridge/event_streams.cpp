/*
 * Runs one writer thread that serves every open event stream, so no HTTP worker is held while a
 * stream is open. Other threads hand over a socket and its subscription through adopt(), which
 * puts the stream in arriving_ under mu_ and pokes the wake_ eventfd. Each pass of run() moves
 * arrivals into streams_ and pumps each stream: it frames new messages as chunks, adds a heartbeat
 * when quiet, and sends without blocking. It then polls the wake fd and every socket until the
 * next heartbeat or stall deadline. end() undoes what adopt() set up and marks the stream for
 * removal by setting fd to -1.
 */
#include "app/bridge/event_streams.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/base/panic.h"
#include "app/bridge/connection.h"
#include "app/bridge/limits.h"

namespace tavlo::app::bridge {

namespace {

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// One chunk of a chunked body, framed as the HTTP library frames the stream's first one.
void append_chunk(std::string& out, std::string_view data) {
  // Writes the chunk size in lowercase hex, most significant digit first: a 300-byte message gives
  // "12c" (300 is 0x12c), then the message, each followed by CRLF.
  static constexpr char hex[] = "0123456789abcdef";
  std::string size;
  for (std::size_t n = data.size(); n > 0 || size.empty(); n >>= 4) size.insert(size.begin(), hex[n & 15]);
  out.append(size).append("\r\n").append(data).append("\r\n");
}

// A server-sent-events comment line, which readers ignore, so it keeps the connection alive
// without delivering an event.
constexpr std::string_view kHeartbeat = ": heartbeat\n\n";

}  // namespace

EventStreams::~EventStreams() {
  // The thread is joined before wake_ is closed, so run() never polls a closed descriptor.
  stop();
  if (wake_ >= 0) ::close(wake_);
}

core::Status EventStreams::start(int heartbeat_ms) {
  heartbeat_ = std::chrono::milliseconds(heartbeat_ms);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) return core::Err("the bridge could not set up its event streams");
  thread_ = std::thread([this] { base::run_guarded(base::PanicScope::EndProcess, [this] { run(); }); });
  return {};
}

void EventStreams::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (!thread_.joinable()) return;
  poke();
  thread_.join();
}

// open_ also counts streams still in arriving_, because adopt() increments it before queueing.
bool EventStreams::full() const { return open_.load() >= limits::kMaxEventStreams; }

void EventStreams::adopt(int fd, std::string window, std::shared_ptr<EventHub::Subscription> sub) {
  Stream s;
  s.fd = fd;
  s.window = std::move(window);
  s.sub = std::move(sub);
  s.quiet_since = s.stalled_since = Clock::now();
  // From now on the subscription wakes the writer thread whenever it has something to take.
  s.sub->set_wake([this] { poke(); });
  ++open_;
  bool taken = false;
  {
    std::lock_guard lock(mu_);
    if (!stopped_) {
      arriving_.push_back(s);
      taken = true;
    }
  }
  // After stop() no thread will ever take the stream, so the caller ends it here; this
  // unsubscribes it, closes the socket and undoes the count.
  if (!taken) {
    end(s);
    return;
  }
  poke();
}

void EventStreams::poke() {
  const std::uint64_t one = 1;
  // The eventfd counter adds up, so many pokes before the thread wakes cost one wakeup.
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void EventStreams::end(Stream& s) {
  s.sub->set_wake(nullptr);
  hub_.unsubscribe(s.window, s.sub);
  close_socket(s.fd);
  s.fd = -1;
  --open_;
}

bool EventStreams::pump(Stream& s, Clock::time_point now) {
  auto taken = s.sub->take();
  for (const auto& message : taken.messages) append_chunk(s.out, message);
  if (!taken.messages.empty()) s.quiet_since = now;
  // A closed subscription ends the stream, even when messages taken just now are still queued.
  if (taken.closed) return false;
  // A heartbeat is added only when nothing is queued, and restarts the quiet interval.
  if (s.out.empty() && now - s.quiet_since >= heartbeat_) {
    append_chunk(s.out, kHeartbeat);
    s.quiet_since = now;
  }
  if (s.out.empty()) {
    // An empty queue cannot stall, so the stall clock restarts.
    s.stalled_since = now;
    return true;
  }
  // A reader that lets more than kMaxQueuedEventBytes pile up is dropped rather than buffered
  // further.
  if (s.out.size() > limits::kMaxQueuedEventBytes) return false;
  const ssize_t sent = ::send(s.fd, s.out.data(), s.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent > 0) {
    s.out.erase(0, static_cast<std::size_t>(sent));
    s.stalled_since = now;
    return true;
  }
  if (sent < 0 && !transient(errno)) return false;
  // No bytes went out, or the socket would block: the stream lives on only until kWriteStall has
  // passed since its last progress.
  return now - s.stalled_since < limits::kWriteStall;
}

bool EventStreams::on_socket(Stream& s, short revents) {
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  if (!(revents & POLLIN)) return true;
  // A stream's reader has nothing to say; what it sends is dropped, and its end ends the stream.
  char buf[4096];
  const ssize_t got = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
  // Zero means the reader closed its side; received bytes are discarded.
  return got > 0 || (got < 0 && transient(errno));
}

void EventStreams::run() {
  std::vector<pollfd> fds;
  for (;;) {
    bool stopping;
    {
      std::lock_guard lock(mu_);
      for (auto& s : arriving_) streams_.push_back(std::move(s));
      arriving_.clear();
      stopping = stopped_;
    }
    if (stopping) {
      // The arrivals were merged just above, so they are ended here too.
      for (auto& s : streams_) end(s);
      streams_.clear();
      return;
    }

    auto now = Clock::now();
    // With no streams the thread still wakes at least hourly.
    auto next = now + std::chrono::hours(1);
    for (auto& s : streams_) {
      if (!pump(s, now)) {
        end(s);
        continue;
      }
      // Wake for whichever comes first: the heartbeat when the queue is empty, otherwise the stall
      // limit. For example, a 15 s heartbeat with quiet_since 10 s ago wakes in 5 s.
      next = std::min(next, s.out.empty() ? s.quiet_since + heartbeat_ : s.stalled_since + limits::kWriteStall);
    }
    // end() only marks a stream with fd -1, so it is erased after the loop, not during it.
    std::erase_if(streams_, [](const Stream& s) { return s.fd < 0; });

    fds.clear();
    fds.push_back({wake_, POLLIN, 0});
    for (const auto& s : streams_)
      fds.push_back({s.fd, static_cast<short>(POLLIN | (s.out.empty() ? 0 : POLLOUT)), 0});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    // A deadline already past gives a zero timeout, not a negative (infinite) one.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
    // On a timeout or a failed poll the loop simply pumps again.
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      // One read empties the eventfd counter, so poll blocks again until the next poke.
      [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
    }
    // fds[0] is the wake fd, so fds[i + 1] belongs to streams_[i]; streams_ is not changed between
    // building fds and here.
    for (std::size_t i = 0; i < streams_.size(); ++i)
      if (fds[i + 1].revents && !on_socket(streams_[i], fds[i + 1].revents)) end(streams_[i]);
    std::erase_if(streams_, [](const Stream& s) { return s.fd < 0; });
  }
}

}  // namespace tavlo::app::bridge
