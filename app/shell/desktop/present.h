// Shows a window and gives it the focus, also when no input event asked for it (a command
// from a page): the request then carries the X server's current time, since a window manager
// may refuse to raise a window for a request without one. The same for the keyboard handed
// back to where the user was, and the watch on which window is active. Internal to
// the desktop shell; kept apart because the X11 headers' macros clash with our names.
#pragma once

#include <functional>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace tavlo::app::shell::desktop {

void present_window(GtkWidget* window);

// The X window that has the keyboard as the desktop sees it: the one the window manager names
// active (_NET_ACTIVE_WINDOW), or, with no manager that names one, the one holding the input
// focus; 0 when there is none. `ours` is a realised window of ours, for its display.
unsigned long keyboard_window(GtkWidget* ours);

// Whether the X window `xid` is the realised window `window` or lies inside it.
bool is_within(GtkWidget* window, unsigned long xid);

// Whether the X window `xid` is one of this process's windows.
bool is_own_window(GtkWidget* ours, unsigned long xid);

// The X input focus as the X server keeps it: a window, None, or PointerRoot (1). `ours` is a
// realised window of ours, for its display.
unsigned long input_focus(GtkWidget* ours);

// Where the keyboard goes when the overlay lets go of it. The user was last in a window
// (another application's, or the hub) or in none: the bare desktop clicked, or in a Wayland
// session a native Wayland window in front; the desktop then names no window active and keeps
// the X input focus in a window of its own, or in none. A window kept here that is destroyed
// or unmapped is forgotten as the X server tells of it, so an id the server hands to a new
// window later is never given the keyboard. `ours` is a realised window of ours, for its
// display; it outlives the home.
class KeyboardHome {
 public:
  explicit KeyboardHome(GtkWidget* ours);
  ~KeyboardHome();
  KeyboardHome(const KeyboardHome&) = delete;
  KeyboardHome& operator=(const KeyboardHome&) = delete;

  // The user is in the window `xid`.
  void in_window(unsigned long xid);
  // The user is in no window; the X input focus is with `focus` (a window, None or PointerRoot).
  void in_no_window(unsigned long focus);

  // Gives the keyboard back from `from`, the window of ours that has it. To the window the
  // user was in, through the window manager (an activation request with the X server's
  // current time, naming `from`), or, with no manager, by focusing it. With the user in no
  // window, the input focus goes back where the desktop kept it: nothing is activated or
  // raised. When the window (or the desktop's) is gone or hidden, `from` still lets go: the
  // input focus goes to none, and the window manager picks a window as it does when any
  // window closes (with no manager, to the pointer's root).
  // Whether the keyboard went back home; false when `from` only let go of it.
  bool give_back(GtkWidget* from);

  // What the event filter reads; defined beside it.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Calls `changed` on the main loop each time the root window's _NET_ACTIVE_WINDOW changes: the
// window manager named another window active. Nothing comes without a manager that names one.
// `ours` is a realised window of ours, for its screen. The calls stop when the watch goes.
class ActiveWindowWatch {
 public:
  ActiveWindowWatch(GtkWidget* ours, std::function<void()> changed);
  ~ActiveWindowWatch();
  ActiveWindowWatch(const ActiveWindowWatch&) = delete;
  ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

  // What the root window's event filter reads; defined beside it.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tavlo::app::shell::desktop
