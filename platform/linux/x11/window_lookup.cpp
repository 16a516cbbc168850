#include "platform/linux/x11/window_lookup.h"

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

std::optional<xcb_window_t> find_process_window(Connection& conn, int pid) {
  for (xcb_window_t w : top_level_windows(conn))
    if (window_pid(conn, w) == pid && is_viewable(conn.get(), w)) return w;
  return std::nullopt;
}

}  // namespace tavlo::platform::x11
