// Finding the windows of a process on an X display: the window manager's client list when one
// runs, else the root's children and one level below (where a reparenting manager would put
// the client). A window belongs to a process through its _NET_WM_PID.
//
// Hidden windows count too where asked: a window the application withdrew (closed to the tray)
// leaves the manager's list and sits unmapped under the root, an iconified one stays listed
// but unmapped. Of the unmapped windows only those that speak to a window manager (they carry
// WM_CLASS and WM_PROTOCOLS and are not override-redirect) count, so a toolkit's invisible
// helper windows (group leaders, clipboard owners) are never taken for the application.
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
// An unmapped top-level window of an application, as described above.
bool is_hidden_client(Connection& conn, xcb_window_t window);
// The top-level windows, shown and hidden: top_level_windows() and, when that came from the
// manager's list, the root's children and one level below as well (withdrawn windows).
std::vector<xcb_window_t> all_top_level_windows(Connection& conn);
// The first viewable top-level window of the process; with `include_hidden`, failing that its
// first hidden one.
std::optional<xcb_window_t> find_process_window(Connection& conn, int pid,
                                                bool include_hidden = false);
// Whether the window holding the keyboard focus (or one of its ancestors) belongs to the process.
bool focus_belongs_to(Connection& conn, int pid);

}  // namespace tavlo::platform::x11
