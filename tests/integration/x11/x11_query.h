// The top-level windows of a test display as a test reads them, on a connection of its own:
// titles, states, properties, the pixels under a point or an area, the window under the
// pointer, the focus, and the close message a window manager would send.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tavlo::test::x11 {

// What the test reads of a top-level window, on a connection of its own.
struct WindowState {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

class XQuery {
 public:
  explicit XQuery(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(conn_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~XQuery() { xcb_disconnect(conn_); }
  bool ok() const { return root_ != 0; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(r);
    return a;
  }
  std::string atom_name(xcb_atom_t a) {
    auto* r = xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, a), nullptr);
    std::string name = r ? std::string(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r)) : "";
    free(r);
    return name;
  }
  // The values of a property of 32-bit items.
  std::vector<uint32_t> cardinals(xcb_window_t w, const char* property) {
    auto* r = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, w, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    std::vector<uint32_t> out;
    if (r && r->format == 32) {
      auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    return out;
  }
  std::vector<std::string> atom_list(xcb_window_t w, const char* property) {
    std::vector<std::string> out;
    for (uint32_t a : cardinals(w, property)) out.push_back(atom_name(a));
    return out;
  }
  std::string text(xcb_window_t w, const char* property) {
    auto* r = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, w, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    std::string out = r ? std::string(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r)) : "";
    free(r);
    return out;
  }
  // The top-level windows titled `title`: children of the root, or of a window manager's frame
  // (a child of the root with no such title).
  std::vector<xcb_window_t> titled(const std::string& title) {
    std::vector<xcb_window_t> out;
    for (xcb_window_t top : children(root_)) {
      if (text(top, "_NET_WM_NAME") == title) {
        out.push_back(top);
        continue;
      }
      for (xcb_window_t inner : children(top))
        if (text(inner, "_NET_WM_NAME") == title) out.push_back(inner);
    }
    return out;
  }
  // Those of them that are shown.
  std::vector<xcb_window_t> shown_titled(const std::string& title) {
    std::vector<xcb_window_t> out;
    for (xcb_window_t w : titled(title))
      if (state(w).viewable) out.push_back(w);
    return out;
  }
  std::vector<xcb_window_t> children(xcb_window_t w) {
    std::vector<xcb_window_t> out;
    auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr);
    if (!tree) return out;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    out.assign(kids, kids + xcb_query_tree_children_length(tree));
    free(tree);
    return out;
  }
  // The window's place on the screen (inside a frame, where it lies on the screen) and size.
  WindowState state(xcb_window_t w) {
    WindowState s;
    if (auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr)) {
      s = {g->x, g->y, g->width, g->height, false};
      free(g);
    }
    if (auto* t = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr)) {
      s.x = t->dst_x;
      s.y = t->dst_y;
      free(t);
    }
    if (auto* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr)) {
      s.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
      free(a);
    }
    return s;
  }
  // The colour the screen shows at (x, y), as 0xRRGGBB.
  uint32_t pixel(int x, int y) {
    auto* r = xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, 1, 1, ~0u), nullptr);
    uint32_t v = 0;
    if (r && xcb_get_image_data_length(r) >= 4) std::memcpy(&v, xcb_get_image_data(r), 4);
    free(r);
    return v & 0xFFFFFFu;
  }
  // The colours of an area of the screen, row by row, as 0xRRGGBB; empty when it cannot be read.
  std::vector<uint32_t> pixels(int x, int y, int width, int height) {
    auto* r = xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, width, height, ~0u), nullptr);
    std::vector<uint32_t> out;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (r && xcb_get_image_data_length(r) >= static_cast<int>(n * 4)) {
      out.resize(n);
      std::memcpy(out.data(), xcb_get_image_data(r), n * 4);
      for (uint32_t& v : out) v &= 0xFFFFFFu;
    }
    free(r);
    return out;
  }
  // The top-level window (a window manager's frame, where there is one) the X server finds
  // under the pointer, its shape counted; 0 over the bare root.
  xcb_window_t under_pointer() {
    auto* r = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr);
    const xcb_window_t w = r ? r->child : 0;
    free(r);
    return w;
  }
  xcb_window_t focus() {
    auto* r = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    const xcb_window_t w = r ? r->focus : 0;
    free(r);
    return w;
  }
  // What a window manager sends when the user clicks the close button.
  void close(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(conn_);
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_ = 0;
};

}  // namespace tavlo::test::x11
