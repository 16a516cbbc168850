#include "app/shell/desktop/present.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>

namespace tavlo::app::shell::desktop {

namespace {

// A manager that names the active window also takes requests to change it; without one, the
// X input focus is the only truth.
bool manager_names_active(GtkWidget* ours) {
  return gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(ours),
                                             gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"));
}

Window root_of(GtkWidget* ours) { return gdk_x11_window_get_xid(gdk_screen_get_root_window(gtk_widget_get_screen(ours))); }

}  // namespace

void present_window(GtkWidget* window) {
  gtk_widget_show(window);
  guint32 time = gtk_get_current_event_time();
  GdkWindow* w = gtk_widget_get_window(window);
  if (time == GDK_CURRENT_TIME && w && GDK_IS_X11_WINDOW(w)) time = gdk_x11_get_server_time(w);
  gtk_window_present_with_time(GTK_WINDOW(window), time);
}

unsigned long keyboard_window(GtkWidget* ours) {
  GdkDisplay* display = gtk_widget_get_display(ours);
  if (!GDK_IS_X11_DISPLAY(display)) return 0;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  if (manager_names_active(ours)) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(x, root_of(ours), gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"),
                                          0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    Window active = None;
    // Xlib hands 32-bit items over as longs.
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data)
      active = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
    if (data) XFree(data);
    return active;
  }
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  return focus == PointerRoot ? None : focus;
}

bool is_within(GtkWidget* window, unsigned long xid) {
  GdkWindow* own = gtk_widget_get_window(window);
  if (!own || xid == None) return false;
  // GDK knows every X window it made, the hidden one a toplevel takes the focus through among them.
  GdkWindow* found = gdk_x11_window_lookup_for_display(gtk_widget_get_display(window), xid);
  return found && gdk_window_get_toplevel(found) == own;
}

bool is_own_window(GtkWidget* ours, unsigned long xid) {
  return xid != None && gdk_x11_window_lookup_for_display(gtk_widget_get_display(ours), xid) != nullptr;
}

unsigned long input_focus(GtkWidget* ours) {
  GdkDisplay* display = gtk_widget_get_display(ours);
  if (!GDK_IS_X11_DISPLAY(display)) return None;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
  return focus;
}

struct KeyboardHome::State {
  GtkWidget* ours = nullptr;
  Display* x = nullptr;
  // The window the user is in, or, with `window` false, where the desktop keeps the input
  // focus while the user is in none. None at first and once the window is gone.
  Window xid = None;
  bool window = true;
  // Whether the destruction and unmapping of `xid` are selected (another application's window:
  // GDK keeps the event masks of ours).
  bool watched = false;
};

namespace {

using HomeState = KeyboardHome::State;

// Whether `e` tells that `xid` went: destroyed, or unmapped (closed, hidden, minimised).
bool tells_gone(const XEvent& e, Window xid) {
  return (e.type == DestroyNotify && e.xdestroywindow.window == xid) ||
         (e.type == UnmapNotify && e.xunmap.window == xid);
}

void unwatch(HomeState& s, bool still_exists) {
  if (!s.watched) return;
  s.watched = false;
  if (!still_exists) return;
  GdkDisplay* display = gtk_widget_get_display(s.ours);
  gdk_x11_display_error_trap_push(display);
  XSelectInput(s.x, s.xid, NoEventMask);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void forget(HomeState& s, bool still_exists) {
  unwatch(s, still_exists);
  s.xid = None;
  s.window = true;
}

void keep(HomeState& s, Window xid, bool window) {
  if (s.xid == xid && s.window == window) return;
  forget(s, true);
  s.xid = xid;
  s.window = window;
  if (xid == None || xid == PointerRoot || is_own_window(s.ours, xid)) return;
  GdkDisplay* display = gtk_widget_get_display(s.ours);
  gdk_x11_display_error_trap_push(display);
  XSelectInput(s.x, xid, StructureNotifyMask);
  // Already gone: nothing to keep.
  if (gdk_x11_display_error_trap_pop(display) != 0) s.xid = None;
  else s.watched = true;
}

GdkFilterReturn on_home_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto& s = *static_cast<HomeState*>(data);
  if (s.watched && tells_gone(*static_cast<const XEvent*>(xevent), s.xid))
    forget(s, static_cast<const XEvent*>(xevent)->type != DestroyNotify);
  return GDK_FILTER_CONTINUE;
}

struct GoneScan {
  Window xid;
  bool gone;
};

// Whether the window kept is still there and shown: the same one, not an id the server gave
// to a new window since.
bool still_there(HomeState& s) {
  if (s.xid == None || s.xid == PointerRoot) return false;
  GdkDisplay* display = gtk_widget_get_display(s.ours);
  XWindowAttributes attributes{};
  gdk_x11_display_error_trap_push(display);
  const Status read = XGetWindowAttributes(s.x, s.xid, &attributes);
  if (gdk_x11_display_error_trap_pop(display) != 0 || read == 0 || attributes.map_state != IsViewable) return false;
  if (!s.watched) return true;
  // The reply came after every event the server sent before it: the news that the window went,
  // not yet read by the main loop, is in Xlib's queue. The scan takes nothing out of it.
  GoneScan scan{s.xid, false};
  XEvent unused;
  XCheckIfEvent(
      s.x, &unused,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        auto* scan = reinterpret_cast<GoneScan*>(arg);
        if (tells_gone(*e, scan->xid)) scan->gone = true;
        return False;
      },
      reinterpret_cast<XPointer>(&scan));
  return !scan.gone;
}

}  // namespace

KeyboardHome::KeyboardHome(GtkWidget* ours) : state_(std::make_unique<State>()) {
  state_->ours = ours;
  GdkDisplay* display = gtk_widget_get_display(ours);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  state_->x = GDK_DISPLAY_XDISPLAY(display);
  // GDK hands the events of windows it did not make only to the filters set on no window.
  gdk_window_add_filter(nullptr, on_home_event, state_.get());
}

KeyboardHome::~KeyboardHome() {
  if (!state_->x) return;
  gdk_window_remove_filter(nullptr, on_home_event, state_.get());
  forget(*state_, true);
}

void KeyboardHome::in_window(unsigned long xid) {
  if (state_->x) keep(*state_, xid, true);
}

void KeyboardHome::in_no_window(unsigned long focus) {
  if (state_->x) keep(*state_, focus, false);
}

bool KeyboardHome::give_back(GtkWidget* from) {
  State& s = *state_;
  GdkWindow* own = gtk_widget_get_window(from);
  if (!s.x || !own || !GDK_IS_X11_WINDOW(own)) return false;
  GdkDisplay* display = gtk_widget_get_display(from);
  const bool manager = manager_names_active(from);
  const guint32 time = gdk_x11_get_server_time(own);
  bool home = false;
  Window focus = manager ? None : PointerRoot;
  if (still_there(s)) {
    if (s.window && manager) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = s.xid;
      event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
      event.xclient.format = 32;
      event.xclient.data.l[0] = 1;  // an application asks
      event.xclient.data.l[1] = static_cast<long>(time);
      event.xclient.data.l[2] = static_cast<long>(GDK_WINDOW_XID(own));
      XSendEvent(s.x, root_of(from), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
      XFlush(s.x);
      return true;
    }
    // With the user in no window, the focus goes back where the desktop held it rather than to
    // none: a manager picks a window for a focus set to none, the one the user had left.
    focus = s.xid;
    home = true;
  } else if (!s.window && (s.xid == None || s.xid == PointerRoot)) {
    // The desktop kept the focus in none, or with the pointer.
    focus = s.xid;
    home = true;
  } else {
    forget(s, true);
  }
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(s.x, focus, RevertToPointerRoot, time);
  gdk_x11_display_error_trap_pop_ignored(display);
  XFlush(s.x);
  return home;
}

struct ActiveWindowWatch::State {
  GdkWindow* root = nullptr;
  Atom active = None;
  std::function<void()> changed;
};

namespace {

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* e = static_cast<const XEvent*>(xevent);
  const auto* state = static_cast<const ActiveWindowWatch::State*>(data);
  if (e->type == PropertyNotify && e->xproperty.atom == state->active) state->changed();
  return GDK_FILTER_CONTINUE;
}

}  // namespace

ActiveWindowWatch::ActiveWindowWatch(GtkWidget* ours, std::function<void()> changed)
    : state_(std::make_unique<State>()) {
  state_->changed = std::move(changed);
  GdkDisplay* display = gtk_widget_get_display(ours);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  state_->root = gdk_screen_get_root_window(gtk_widget_get_screen(ours));
  state_->active = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  gdk_window_set_events(state_->root,
                        static_cast<GdkEventMask>(gdk_window_get_events(state_->root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(state_->root, on_root_event, state_.get());
}

ActiveWindowWatch::~ActiveWindowWatch() {
  if (state_->root) gdk_window_remove_filter(state_->root, on_root_event, state_.get());
}

}  // namespace tavlo::app::shell::desktop
