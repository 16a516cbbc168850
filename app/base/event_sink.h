// Events to the application's windows. The window is named by its kind, never by a string, so
// a window and an event cannot be swapped at a call site. Safe to call from any thread; never
// waits for the window.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/json.h"

namespace tavlo::app::base {

enum class Window {
  Overlay,  // the floating pill and its cards, "kobu_bar"
  Main,     // the hub, "main"
};

// The window's label on the bridge and in the front end.
constexpr std::string_view window_label(Window window) {
  return window == Window::Overlay ? "kobu_bar" : "main";
}
// The window a label names, if any: exact match.
constexpr std::optional<Window> window_from_label(std::string_view label) {
  if (label == "kobu_bar") return Window::Overlay;
  if (label == "main") return Window::Main;
  return std::nullopt;
}

class EventSink {
 public:
  virtual ~EventSink() = default;
  // True when the event reached the window; most callers ignore the answer.
  virtual bool emit(Window window, std::string_view event, const core::json::Json& payload) = 0;
};

}  // namespace tavlo::app::base
