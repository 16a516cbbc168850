// X11Workspace: the application in front as the window manager reports it (EWMH). The active
// window comes from the root's _NET_ACTIVE_WINDOW, its application from WM_CLASS (the class
// part stands for the bundle identifier, the instance part is kept beside it) and _NET_WM_PID.
// Windows of this process always report "com.tavlo.tavlo", whatever their class says.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "platform/workspace.h"

namespace tavlo::platform::x11 {

class Connection;

class X11Workspace final : public Workspace {
 public:
  static core::Result<std::unique_ptr<X11Workspace>> open(const std::string& display);
  ~X11Workspace() override;

  // Nothing when no window is active. The pid is -1 when the window does not name its process.
  std::optional<RunningApp> frontmost_app() override;
  // One entry per process and window class with a top-level window, viewable or hidden (see
  // window_lookup.h); windows that name no process are listed with pid -1 when they have a class.
  std::vector<RunningApp> running_apps() override;
  // Brings a top-level window of the process to the front, mapping it first when it is hidden:
  // through the window manager when one runs (_NET_ACTIVE_WINDOW, which also de-iconifies),
  // otherwise by mapping, raising and focusing it ourselves.
  core::Status activate(ProcessId pid) override;

 private:
  explicit X11Workspace(std::unique_ptr<Connection> conn);
  RunningApp describe(uint32_t window);
  // WM_CLASS as (instance, class); none without the property.
  std::optional<std::pair<std::string, std::string>> window_class(uint32_t window);
  uint32_t client_window(uint32_t window);

  std::mutex mutex_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace tavlo::platform::x11
