// Finding the windows of a process on an X display: the window manager's client list when one
// runs, else the root's children and one level below (where a reparenting manager would put
// the client). A window belongs to a process through its _NET_WM_PID.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <vector>

namespace tavlo::platform::x11 {

class Connection;

std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_window_t window);
// Candidate top-level application windows, in stacking order from the bottom.
std::vector<xcb_window_t> top_level_windows(Connection& conn);
std::optional<int> window_pid(Connection& conn, xcb_window_t window);
bool is_viewable(xcb_connection_t* c, xcb_window_t window);
// The first viewable top-level window of the process.
std::optional<xcb_window_t> find_process_window(Connection& conn, int pid);

}  // namespace tavlo::platform::x11
