// The application handle as the model code sees it: the windows' event sink, and where the
// application's bundled resources are. The shell fills both; tests pass their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/base/event_sink.h"
#include "core/result.h"

namespace tavlo::app::models {

struct AppHandle {
  // The windows' events; none: events go nowhere.
  std::shared_ptr<base::EventSink> events;
  // Resolves a path relative to the application's resource folder.
  std::function<core::Result<std::filesystem::path>(const std::string& relative)> resolve_resource;
};

using AppHandlePtr = std::shared_ptr<const AppHandle>;

}  // namespace tavlo::app::models
