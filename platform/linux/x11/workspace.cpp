#include "platform/linux/x11/workspace.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <tuple>
#include <vector>

#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/window_lookup.h"

namespace tavlo::platform::x11 {
namespace {

std::string process_name(ProcessId pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

core::Result<std::unique_ptr<X11Workspace>> X11Workspace::open(const std::string& display) {
  auto conn = Connection::open(display);
  if (!conn) return core::Err(conn.error());
  return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(*conn)));
}

X11Workspace::X11Workspace(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}
X11Workspace::~X11Workspace() = default;

std::optional<std::pair<std::string, std::string>> X11Workspace::window_class(uint32_t window) {
  auto p = read_property(conn_->get(), window, XCB_ATOM_WM_CLASS);
  if (!p || p->format != 8) return std::nullopt;
  // "instance\0class\0": the class names the application.
  const std::string& b = p->bytes;
  const size_t nul = b.find('\0');
  if (nul == std::string::npos) return std::nullopt;
  std::string instance = b.substr(0, nul);
  std::string cls = b.substr(nul + 1);
  if (const size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
  return std::pair{std::move(instance), std::move(cls)};
}

// Window managers may report a frame; the application's properties sit on the client window
// inside it.
uint32_t X11Workspace::client_window(uint32_t window) {
  if (read_property(conn_->get(), window, XCB_ATOM_WM_CLASS)) return window;
  for (xcb_window_t child : children_of(conn_->get(), window))
    if (read_property(conn_->get(), child, XCB_ATOM_WM_CLASS)) return child;
  return window;
}

RunningApp X11Workspace::describe(uint32_t window) {
  RunningApp app;
  app.pid = window_pid(*conn_, window).value_or(-1);
  if (app.pid == ::getpid()) {
    app.bundle_id = kOwnBundleId;
  } else if (auto cls = window_class(window)) {
    if (!cls->second.empty()) app.bundle_id = cls->second;
    if (!cls->first.empty()) app.instance = cls->first;
  }
  if (app.bundle_id)
    app.name = *app.bundle_id;
  else if (app.pid > 0)
    app.name = process_name(app.pid);
  return app;
}

std::optional<RunningApp> X11Workspace::frontmost_app() {
  std::lock_guard lock(mutex_);
  auto active = read_property(conn_->get(), conn_->root(), conn_->atom("_NET_ACTIVE_WINDOW"));
  if (!active || active->format != 32 || active->bytes.size() < 4) return std::nullopt;
  uint32_t window = 0;
  std::memcpy(&window, active->bytes.data(), 4);
  if (window == XCB_NONE) return std::nullopt;
  return describe(client_window(window));
}

std::vector<RunningApp> X11Workspace::running_apps() {
  std::lock_guard lock(mutex_);
  std::vector<RunningApp> apps;
  // One browser process can show windows of several classes (an installed web application
  // among them), so a process is listed once per class.
  std::set<std::tuple<ProcessId, std::optional<std::string>, std::optional<std::string>>> seen;
  for (xcb_window_t w : all_top_level_windows(*conn_)) {
    if (!is_viewable(conn_->get(), w) && !is_hidden_client(*conn_, w)) continue;
    RunningApp app = describe(w);
    if (app.pid <= 0 && !app.bundle_id && !app.instance) continue;
    if (!seen.insert({app.pid, app.bundle_id, app.instance}).second) continue;
    apps.push_back(std::move(app));
  }
  return apps;
}

core::Status X11Workspace::activate(ProcessId pid) {
  std::lock_guard lock(mutex_);
  xcb_connection_t* c = conn_->get();
  const auto window = find_process_window(*conn_, pid, /*include_hidden=*/true);
  if (!window) return core::Err("no application window of process " + std::to_string(pid));
  const bool has_wm =
      read_property(c, conn_->root(), conn_->atom("_NET_SUPPORTING_WM_CHECK")).has_value();
  // A withdrawn window is mapped again (a manager sees the request and takes it back in); an
  // iconified one is left to the manager, which restores it on activation.
  if (!is_viewable(c, *window)) {
    xcb_map_window(c, *window);
    conn_->sync();
  }
  if (has_wm) {
    xcb_client_message_event_t msg{};
    msg.response_type = XCB_CLIENT_MESSAGE;
    msg.format = 32;
    msg.window = *window;
    msg.type = conn_->atom("_NET_ACTIVE_WINDOW");
    msg.data.data32[0] = 2;  // source: a pager-like tool acting for the user
    msg.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, conn_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&msg));
  } else {
    // Nobody manages the windows: do what the manager would. Only a viewable window can take
    // the focus.
    if (!is_viewable(c, *window)) return core::Err("the window of process " + std::to_string(pid) + " cannot be shown");
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, *window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, *window, XCB_CURRENT_TIME);
    const uint32_t active = *window;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, conn_->root(),
                        conn_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &active);
  }
  conn_->sync();
  if (conn_->has_error()) return core::Err(std::string("the X display connection was lost"));
  return {};
}

}  // namespace tavlo::platform::x11
