// Connection: one XCB connection with the few helpers every X11 piece needs (atoms, the root
// window, extension checks, a wake-up pipe for threads that wait on the connection). Each
// long-lived X11 service opens its own, so a slow reply on one never stalls another.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace tavlo::platform::x11 {

class Connection {
 public:
  // `display` empty means the DISPLAY of the environment.
  static core::Result<std::unique_ptr<Connection>> open(const std::string& display);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return conn_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }

  // Interned once per connection; XCB_ATOM_NONE when the server refuses.
  xcb_atom_t atom(std::string_view name);

  // A round trip: every request sent before it has been processed by the server.
  void sync();

  // Waits until an event arrives, the wake-up pipe is written or `timeout` passes; returns the
  // event (caller frees) or null. `woken` tells the caller that wake() was called.
  xcb_generic_event_t* wait_event(std::optional<std::chrono::milliseconds> timeout, bool* woken);
  // Interrupts a wait_event or wait_readable on another thread.
  void wake();
  // Waits until this connection's socket or `other_fd` (when not -1) has something to read,
  // wake() is called or `timeout` passes. What XCB has read already is not looked at: the
  // caller takes that first.
  void wait_readable(int other_fd, std::chrono::milliseconds timeout);

  bool has_error() const { return xcb_connection_has_error(conn_) != 0; }

 private:
  Connection(xcb_connection_t* conn, xcb_screen_t* screen, int wake_read, int wake_write);

  xcb_connection_t* conn_;
  xcb_screen_t* screen_;
  int wake_read_;
  int wake_write_;
  std::mutex atoms_mutex_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// Reads a whole property (any size, any type); nothing when it does not exist.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  std::string bytes;
};
std::optional<Property> read_property(xcb_connection_t* conn, xcb_window_t window,
                                      xcb_atom_t property, bool remove = false);

}  // namespace tavlo::platform::x11
