// Shows a window and gives it the focus, also when no input event asked for it (a command
// from a page): the request then carries the X server's current time, since a window manager
// may refuse to raise a window for a request without one. The same for the keyboard handed
// back to the window the user was in, and the watch on which window is active. Internal to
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

// Gives the keyboard to the window `xid` (another application's, or the hub) when it still
// exists and is shown: through the window manager (an activation request with the X server's
// current time, naming `from`, the window of ours that has the keyboard now), or, with no
// manager, by focusing it. False when the window is gone or not shown.
bool give_keyboard_to(GtkWidget* from, unsigned long xid);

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
