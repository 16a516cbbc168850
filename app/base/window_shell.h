// The application's windows and its life, as commands and settings see them. The shell gives
// the desktop one (GTK windows) or a headless one (no windows: showing and placing do nothing).
// Every call runs on the main thread.
#pragma once

namespace tavlo::app::base {

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Shows the hub window `main` and gives it the focus; nothing when it does not exist.
  virtual void show_main_window() = 0;
  // Gives the overlay `kobu_bar` the keyboard focus, so that a card's fields take typed input
  // at once; nothing when it does not exist.
  virtual void focus_overlay() = 0;
  // Sizes the overlay `kobu_bar` to `width` x `height` logical points and places it in the
  // corner the settings name; nothing when it does not exist.
  virtual void position_overlay(double width, double height) = 0;
  // The overlay's page shows no card any more: the overlay, when it still has the keyboard,
  // gives it back to where the user was last (a window, or none when they were in none), and
  // lets go of it all the same when that window is gone. At once, not when its window shrinks
  // back to the pill after the closing animation, so the keys typed meanwhile reach that
  // window.
  virtual void release_overlay_keyboard() = 0;
  // Asks the application to end with `status` once the current call has answered.
  virtual void request_exit(int status) = 0;
};

}  // namespace tavlo::app::base
