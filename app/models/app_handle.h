// The application handle as the model code sees it: how an event reaches a window, and
// where the application's bundled resources are. The shell fills both; tests pass their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/json/json.h"
#include "core/result.h"

namespace tavlo::app::models {

struct AppHandle {
  // Sends `payload` as `event` to the window labelled `window`; the outcome is not reported.
  std::function<void(const std::string& event, const std::string& window,
                     const core::json::Json& payload)>
      emit;
  // Resolves a path relative to the application's resource folder.
  std::function<core::Result<std::filesystem::path>(const std::string& relative)> resolve_resource;
};

using AppHandlePtr = std::shared_ptr<const AppHandle>;

}  // namespace tavlo::app::models
