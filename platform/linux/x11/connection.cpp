#include "platform/linux/x11/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavlo::platform::x11 {

core::Result<std::unique_ptr<Connection>> Connection::open(const std::string& display) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    const char* shown = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    return core::Err("cannot open the X display " + std::string(shown ? shown : "(unset)"));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return core::Err(std::string("the X display has no such screen"));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    xcb_disconnect(conn);
    return core::Err(std::string("cannot create a pipe: ") + std::strerror(errno));
  }
  return std::unique_ptr<Connection>(new Connection(conn, it.data, fds[0], fds[1]));
}

Connection::Connection(xcb_connection_t* conn, xcb_screen_t* screen, int wake_read,
                       int wake_write)
    : conn_(conn), screen_(screen), wake_read_(wake_read), wake_write_(wake_write) {}

Connection::~Connection() {
  xcb_disconnect(conn_);
  ::close(wake_read_);
  ::close(wake_write_);
}

xcb_atom_t Connection::atom(std::string_view name) {
  std::string key(name);
  {
    std::lock_guard lock(atoms_mutex_);
    if (auto it = atoms_.find(key); it != atoms_.end()) return it->second;
  }
  auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(key.size()), key.data());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  std::lock_guard lock(atoms_mutex_);
  atoms_.emplace(std::move(key), atom);
  return atom;
}

void Connection::sync() {
  std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

xcb_generic_event_t* Connection::wait_event(std::optional<std::chrono::milliseconds> timeout,
                                            bool* woken) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  if (woken) *woken = false;
  for (;;) {
    if (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) return ev;
    if (xcb_connection_has_error(conn_)) return nullptr;
    // Another thread's request can pull our events into XCB's queue while we sleep in poll(),
    // leaving the socket quiet; short slices bound how long such an event waits.
    auto slice = std::chrono::milliseconds(20);
    if (timeout) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return nullptr;
      slice = std::min(slice, left);
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(slice.count()));
    if (n > 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      while (::read(wake_read_, buf, sizeof buf) > 0) {
      }
      if (woken) *woken = true;
      return nullptr;
    }
  }
}

void Connection::wait_readable(int other_fd, std::chrono::milliseconds timeout) {
  pollfd fds[3] = {{wake_read_, POLLIN, 0}, {xcb_get_file_descriptor(conn_), POLLIN, 0},
                   {other_fd, POLLIN, 0}};
  const int n = ::poll(fds, other_fd >= 0 ? 3 : 2, static_cast<int>(timeout.count()));
  if (n <= 0 || !(fds[0].revents & POLLIN)) return;
  char buf[64];
  while (::read(wake_read_, buf, sizeof buf) > 0) {
  }
}

void Connection::wake() {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_write_, &c, 1);
}

std::optional<Property> read_property(xcb_connection_t* conn, xcb_window_t window,
                                      xcb_atom_t property, bool remove) {
  Property out;
  uint32_t offset = 0;  // in 32-bit units
  bool found = false;
  for (;;) {
    auto cookie = xcb_get_property(conn, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset,
                                   1 << 20);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(conn, cookie, nullptr);
    if (!reply) return std::nullopt;
    if (reply->type == XCB_ATOM_NONE) {
      std::free(reply);
      break;
    }
    found = true;
    out.type = reply->type;
    out.format = reply->format;
    const int len = xcb_get_property_value_length(reply);
    out.bytes.append(static_cast<const char*>(xcb_get_property_value(reply)), len);
    const uint32_t after = reply->bytes_after;
    std::free(reply);
    if (after == 0) break;
    offset += static_cast<uint32_t>(len) / 4;
  }
  if (remove && found) xcb_delete_property(conn, window, property);
  if (!found) return std::nullopt;
  return out;
}

}  // namespace tavlo::platform::x11
