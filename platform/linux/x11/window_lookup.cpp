#include "platform/linux/x11/window_lookup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11/connection.h"

namespace tavlo::platform::x11 {

std::vector<xcb_window_t> children_of(xcb_connection_t* c, xcb_window_t window) {
  std::vector<xcb_window_t> out;
  if (auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
    const xcb_window_t* kids = xcb_query_tree_children(r);
    out.assign(kids, kids + xcb_query_tree_children_length(r));
    std::free(r);
  }
  return out;
}

std::vector<xcb_window_t> top_level_windows(Connection& conn) {
  std::vector<xcb_window_t> out;
  if (auto list = read_property(conn.get(), conn.root(), conn.atom("_NET_CLIENT_LIST"));
      list && list->format == 32 && !list->bytes.empty()) {
    out.resize(list->bytes.size() / 4);
    std::memcpy(out.data(), list->bytes.data(), out.size() * 4);
    return out;
  }
  for (xcb_window_t top : children_of(conn.get(), conn.root())) {
    out.push_back(top);
    for (xcb_window_t child : children_of(conn.get(), top)) out.push_back(child);
  }
  return out;
}

std::optional<int> window_pid(Connection& conn, xcb_window_t window) {
  auto p = read_property(conn.get(), window, conn.atom("_NET_WM_PID"));
  if (!p || p->format != 32 || p->bytes.size() < 4) return std::nullopt;
  uint32_t v = 0;
  std::memcpy(&v, p->bytes.data(), 4);
  if (v == 0) return std::nullopt;
  return static_cast<int>(v);
}

bool is_viewable(xcb_connection_t* c, xcb_window_t window) {
  auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attrs);
  return viewable;
}

bool is_hidden_client(Connection& conn, xcb_window_t window) {
  xcb_connection_t* c = conn.get();
  auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  if (!attrs) return false;
  const bool candidate = attrs->map_state == XCB_MAP_STATE_UNMAPPED && !attrs->override_redirect &&
                         attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
  std::free(attrs);
  return candidate && read_property(c, window, XCB_ATOM_WM_CLASS).has_value() &&
         read_property(c, window, conn.atom("WM_PROTOCOLS")).has_value();
}

std::vector<xcb_window_t> all_top_level_windows(Connection& conn) {
  std::vector<xcb_window_t> out = top_level_windows(conn);
  const auto listed = [&](xcb_window_t w) { return std::find(out.begin(), out.end(), w) != out.end(); };
  std::vector<xcb_window_t> more;
  for (xcb_window_t top : children_of(conn.get(), conn.root())) {
    more.push_back(top);
    for (xcb_window_t child : children_of(conn.get(), top)) more.push_back(child);
  }
  for (xcb_window_t w : more)
    if (!listed(w)) out.push_back(w);
  return out;
}

std::optional<xcb_window_t> find_process_window(Connection& conn, int pid, bool include_hidden) {
  for (xcb_window_t w : top_level_windows(conn))
    if (window_pid(conn, w) == pid && is_viewable(conn.get(), w)) return w;
  if (include_hidden)
    for (xcb_window_t w : all_top_level_windows(conn))
      if (window_pid(conn, w) == pid && is_hidden_client(conn, w)) return w;
  return std::nullopt;
}

bool focus_belongs_to(Connection& conn, int pid) {
  xcb_connection_t* c = conn.get();
  auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  if (!focus) return false;
  xcb_window_t w = focus->focus;
  std::free(focus);
  // Toolkits give the focus to a child of their top-level window; the process is named above.
  while (w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != conn.root()) {
    if (window_pid(conn, w) == pid) return true;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!tree) return false;
    w = tree->parent;
    std::free(tree);
  }
  return false;
}

}  // namespace tavlo::platform::x11
