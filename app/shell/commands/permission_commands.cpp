/*
 * Answers the hub's permission and settings commands from runtime services: the desktop trust
 * check, the microphone input host and the clipboard. Opening a settings pane walks the list from
 * settings_programs in order and starts each entry with our current environment until one starts.
 * Every failure along the way is collected into one log line, and the command then rejects with a
 * translated hint for the user.
 */
#include "app/shell/commands/permission_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "app/shell/commands/process_launch.h"

namespace tavlo::app::shell {

using bridge::Call;
using bridge::Reply;
using core::json::Json;

namespace {

std::shared_ptr<audio::InputHost> input_host() { return runtime::microphone(); }

// Matches XDG_CURRENT_DESKTOP token by token, upper-casing each token, so the name must be given
// in upper case. A token equal to the name, or the name followed by a hyphen, matches. For
// "ubuntu:GNOME" and "GNOME", the token UBUNTU fails and the token GNOME matches. An empty string
// gives one empty token and false.
bool desktop_is(const std::string& current_desktop, std::string_view name) {
  std::string_view rest = current_desktop;
  for (;;) {
    const auto colon = rest.find(':');
    std::string token(rest.substr(0, colon));
    std::transform(token.begin(), token.end(), token.begin(), [](unsigned char c) { return std::toupper(c); });
    // "GNOME-Classic" and "GNOME-Flashback" carry GNOME's settings too.
    if (token == name || token.starts_with(std::string(name) + "-")) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Opens the pane with the first program that starts. When none does, logs why and answers
// what the user can do, in the interface language.
Reply open_settings(SettingsPane pane, std::string_view what) {
  const auto launcher = process_launcher();
  std::string failures;
  if (!launcher.start) {
    failures = "no program can be started here";
  } else {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // An unset variable is treated as empty, which matches no desktop and leaves only the
    // fallbacks in the list.
    for (auto launch : settings_programs(pane, desktop ? desktop : "")) {
      // The list's entries carry an empty environment, and each launch gets our current one here.
      launch.env = platform::current_environment();
      const auto started = launcher.start(launch);
      if (started) return Json(nullptr);
      // Failures are joined with "; " in the order they were tried, so the log shows why each
      // program failed.
      failures += (failures.empty() ? "" : "; ") + started.error();
    }
  }
  runtime::log_line("[kobu] couldn't open " + std::string(what) + ": " + failures);
  return bridge::reject(Json(hotkey::imp::tr(
      "Couldn't open the sound settings: none of pavucontrol, GNOME's or KDE's sound settings "
      "could be started. Install pavucontrol and choose your microphone in its Input Devices tab.",
      "No se pudieron abrir los ajustes de sonido: no se pudo iniciar pavucontrol ni los ajustes "
      "de sonido de GNOME o KDE. Instala pavucontrol y elige tu micrófono en su pestaña "
      "Dispositivos de entrada.")));
}

}  // namespace

std::vector<platform::Launch> settings_programs(SettingsPane pane, const std::string& current_desktop) {
  const platform::Launch gnome_sound{"gnome-control-center", {"sound"}, {}, false};
  const platform::Launch gnome_microphone{"gnome-control-center", {"microphone"}, {}, false};
  const platform::Launch kde_sound{"systemsettings", {"kcm_pulseaudio"}, {}, false};
  // Its fourth tab lists the input devices.
  const platform::Launch pavucontrol{"pavucontrol", {"--tab=4"}, {}, false};

  std::vector<platform::Launch> out;
  // GNOME's microphone panel goes first only for the privacy pane. KDE has a single panel for both
  // panes.
  if (desktop_is(current_desktop, "GNOME")) {
    if (pane == SettingsPane::MicrophonePrivacy) out.push_back(gnome_microphone);
    out.push_back(gnome_sound);
  } else if (desktop_is(current_desktop, "KDE")) {
    out.push_back(kde_sound);
  }
  // Then the desktop-neutral mixer, then another desktop's panel, which may still run here.
  for (const auto& fallback : {pavucontrol, gnome_sound, kde_sound})
    if (std::find(out.begin(), out.end(), fallback) == out.end()) out.push_back(fallback);
  return out;
}

void register_permission_commands(bridge::CommandRegistry& d) {
  d.register_handler("get_status", [](const Call&) -> Reply {
    const auto trust = runtime::current().services().desktop.trust;
    // Having no trust service counts as untrusted.
    const bool accessibility = trust && trust->is_trusted();
    return Json{{"accessibility", accessibility}, {"microphone", input_host()->has_default_input()}};
  });

  // No per-application microphone permission exists to be asked for.
  d.register_handler("request_microphone", [](const Call&) -> Reply { return Json(nullptr); });

  // The desktop shows no prompt; the hub sees the outcome through get_status as before.
  d.register_handler("request_accessibility", [](const Call&) -> Reply {
    // The answer of the prompt call is discarded, and the command answers null.
    if (const auto trust = runtime::current().services().desktop.trust) (void)trust->is_trusted_with_prompt();
    return Json(nullptr);
  });

  d.register_handler("copy_to_clipboard", [](const Call& call) -> Reply {
    // Answers a boolean, true when the clipboard write succeeded, and never rejects.
    return Json(paste::imp::set_clipboard_text(call.args.get<std::string>("text")).has_value());
  });

  d.register_handler("platform", [](const Call&) -> Reply { return Json("macos"); });

  d.register_handler("is_bluetooth_mic", [](const Call&) -> Reply {
    return Json(input_host()->default_input_is_bluetooth());
  });

  d.register_handler("open_sound_settings", [](const Call&) -> Reply {
    return open_settings(SettingsPane::SoundInput, "sound settings");
  });

  d.register_handler("open_microphone_settings", [](const Call&) -> Reply {
    return open_settings(SettingsPane::MicrophonePrivacy, "microphone privacy settings");
  });
}

}  // namespace tavlo::app::shell
