/*
 * Keeps the chosen language and the overlay placer in one Hooks part of the current runtime behind
 * one mutex; every function here only copies a value in or out under it.
 */
#include "app/settings/settings_hooks.h"

#include <memory>
#include <mutex>

#include "app/runtime/runtime.h"

namespace tavlo::app::hotkey::imp {

namespace {

struct Hooks {
  std::mutex mu;
  std::optional<core::settings::Language> language;
  std::shared_ptr<const std::function<void()>> placer;
};

Hooks& hooks() { return *runtime::part<Hooks>(); }

}  // namespace

void store_language(core::settings::Language language) {
  std::lock_guard lock(hooks().mu);
  if (!hooks().language) hooks().language = language;
}

std::optional<core::settings::Language> chosen_language() {
  std::lock_guard lock(hooks().mu);
  return hooks().language;
}

core::settings::Language current_language() {
  return chosen_language().value_or(core::settings::Language::Spanish);
}

bool is_spanish() { return current_language() == core::settings::Language::Spanish; }

std::string tr(const char* english, const char* spanish) { return is_spanish() ? spanish : english; }

void set_overlay_placer(std::function<void()> placer) {
  // An empty function is stored as null, so place_overlay then does nothing instead of calling an
  // empty std::function, which would throw.
  auto shared = placer ? std::make_shared<const std::function<void()>>(std::move(placer)) : nullptr;
  std::lock_guard lock(hooks().mu);
  hooks().placer = std::move(shared);
}

void place_overlay() {
  std::shared_ptr<const std::function<void()>> placer;
  {
    std::lock_guard lock(hooks().mu);
    // The copied pointer keeps the placer alive for the call even if set_overlay_placer replaces
    // it meanwhile.
    placer = hooks().placer;
  }
  if (placer) (*placer)();  // outside the lock: it talks to the window system
}


}  // namespace tavlo::app::hotkey::imp
