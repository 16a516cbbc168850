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

bool give_keyboard_to(GtkWidget* from, unsigned long xid) {
  GdkWindow* own = gtk_widget_get_window(from);
  if (!own || !GDK_IS_X11_WINDOW(own) || xid == None) return false;
  GdkDisplay* display = gtk_widget_get_display(from);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  XWindowAttributes attributes{};
  gdk_x11_display_error_trap_push(display);
  const Status read = XGetWindowAttributes(x, xid, &attributes);
  if (gdk_x11_display_error_trap_pop(display) != 0 || read == 0 || attributes.map_state != IsViewable) return false;
  const guint32 time = gdk_x11_get_server_time(own);
  if (manager_names_active(from)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // an application asks
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = static_cast<long>(GDK_WINDOW_XID(own));
    XSendEvent(x, root_of(from), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(x, xid, RevertToParent, time);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  XFlush(x);
  return true;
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
