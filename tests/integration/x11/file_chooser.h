// Another process's GTK file chooser on a private X server, driven from outside as a person
// drives it: keys through xdotool, and what has the keyboard and what the location field holds
// read on the accessibility bus, as a screen reader reads them. A path is typed only once the
// location field is shown with the keyboard in it. Typed at once after Ctrl+L, on a busy
// machine its first keys were lost: GTK drops (with a Gtk-CRITICAL) the keys that reach the
// field before it is realized, and keys that reach the file list start a search, whose field
// then holds the rest of the path and never takes it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/integration/x11/x11_harness.h"

namespace tavlo::test::x11 {

// Whether a visible window is titled exactly `title`.
bool chooser_shown(const Xvfb& x, const std::string& title);

// What the location field of the chooser titled `title` (a window of process `pid`) holds while
// it has the keyboard; none while it does not (the file list or the search field has it, or the
// chooser is not on the bus).
std::optional<std::string> focused_location(pid_t pid, const std::string& title);

// Picks `path` in the chooser titled `title` of process `pid`: waits for the chooser, opens its
// location field (Ctrl+L) and types the path there once the field has the keyboard, and
// presses Return once the field holds exactly the path, again while the chooser stays up (it
// takes the path only once it has read the folder). A field that lost the keyboard is opened
// again, one that holds anything else is typed into again. Within `limit` in all; an empty
// string once the chooser has gone, otherwise what went wrong.
std::string pick_in_chooser(const Xvfb& x, pid_t pid, const std::string& title, const std::string& path,
                            std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace tavlo::test::x11
