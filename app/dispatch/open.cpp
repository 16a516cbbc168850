/*
 * Turns the current runtime's opener into texts for the user; each call fetches the opener anew,
 * so its absence is checked every time rather than once.
 */
#include "app/dispatch/open.h"

#include "app/runtime/runtime.h"

namespace tavlo::app::dispatch {

core::Status open_url(std::string_view target, bool spanish) {
  const auto opener = runtime::current().services().opener;
  if (!opener) return core::Err("no program to open links is available");
  auto opened = opener->open_target(target);
  if (opened) return {};
  const auto& error = opened.error();
  // A tool that never started already has a detail fit to show, so only a run that failed gets the
  // prefix.
  if (error.kind == platform::OpenError::Kind::NotStarted) return core::Err(error.detail);
  return core::Err(std::string(spanish ? "no se pudo abrir" : "open failed") + ": " + error.detail);
}

std::pair<std::string, bool> open_app(const std::string& name, bool spanish) {
  const auto opener = runtime::current().services().opener;
  if (opener && opener->open_app(name)) return {std::string(spanish ? "Se abrió " : "Opened ") + name, true};
  return {std::string(spanish ? "No se encontró una app llamada " : "Couldn't find an app named ") + "\"" + name + "\"",
          false};
}

}  // namespace tavlo::app::dispatch
