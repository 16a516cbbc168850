// X11Workspace: the application in front as the window manager reports it (EWMH). The active
// window comes from the root's _NET_ACTIVE_WINDOW, its application from WM_CLASS (the class
// part stands for the bundle identifier) and _NET_WM_PID. Windows of this process always report
// "com.tavlo.tavlo", whatever their class says.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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
  // One entry per process with a viewable top-level window.
  std::vector<RunningApp> running_apps() override;
  // Brings a top-level window of the process to the front: through the window manager when
  // one runs, otherwise by raising and focusing it ourselves.
  core::Status activate(ProcessId pid) override;

 private:
  explicit X11Workspace(std::unique_ptr<Connection> conn);
  RunningApp describe(uint32_t window);
  std::optional<std::string> window_class(uint32_t window);
  uint32_t client_window(uint32_t window);

  std::mutex mutex_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace tavlo::platform::x11
