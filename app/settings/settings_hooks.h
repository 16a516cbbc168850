// Two values the settings and model services need from the start-up side: the language chosen
// once at start (LANGUAGE) and the re-placement of the overlay in a new corner, which only the
// shell knows how to do. Before start-up fills them, the language counts as spanish and a
// corner change moves nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/settings/settings.h"

namespace tavlo::app::hotkey::imp {

// LANGUAGE: the first value stored wins.
void store_language(core::settings::Language language);
std::optional<core::settings::Language> chosen_language();
// The chosen language, spanish while none has been chosen.
core::settings::Language current_language();
bool is_spanish();
// The text in the chosen language: English or Spanish.
std::string tr(const char* english, const char* spanish);

// Looks up the overlay window, reads its size and scale and places it in the corner the
// settings now name; silent on every failure. Set by the shell.
void set_overlay_placer(std::function<void()> placer);
void place_overlay();


}  // namespace tavlo::app::hotkey::imp
