// Opening a link, a path or an application on the desktop, worded for the user. Both block the
// calling thread until the desktop's tool has answered. The language of the texts is the
// caller's to give: this layer sits below the controller that knows it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace tavlo::app::dispatch {

// Opens a link or a path with the desktop's opener (the current runtime's). A tool that could
// not be started gives its own error text; one that ran and failed gives "open failed: "
// ("no se pudo abrir: ") followed by what it wrote on its standard error.
core::Status open_url(std::string_view target, bool spanish);

// Launches the application called `name`. The status for the caller to show: "Opened <name>"
// ("Se abrió <name>") and true, or "Couldn't find an app named "<name>"" ("No se encontró una
// app llamada "<name>"") and false.
std::pair<std::string, bool> open_app(const std::string& name, bool spanish);

}  // namespace tavlo::app::dispatch
