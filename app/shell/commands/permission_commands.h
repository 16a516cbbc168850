// The permission and system-settings commands the hub's onboarding and banners use:
// get_status, request_microphone, request_accessibility, copy_to_clipboard, platform,
// is_bluetooth_mic, open_sound_settings and open_microphone_settings.
//
// What they mean on a Linux desktop:
// - microphone "authorised" is: the audio input host has a default input (PulseAudio: the
//   server names a default source that exists). There is no per-application microphone
//   permission to ask for, so request_microphone does nothing and answers null.
// - Accessibility "trusted" is the desktop's trust check (the key tap and key synthesis are
//   usable); false without a trust service. There is no system prompt: request_accessibility
//   only checks again.
// - platform answers "macos": the front end's texts and key names exist for that answer only,
//   and the front end falls back to it for any failure.
// - The settings commands start the desktop's own sound settings program by argv (GNOME's or
//   KDE's panel on those desktops, else pavucontrol's input tab): the first one that starts
//   wins. open_microphone_settings prefers GNOME's microphone privacy panel where it exists;
//   elsewhere the input devices are the closest there is. When none starts, the command is
//   refused with a text for the user (what to install), so the button that asked can say it.
#pragma once

#include <string>
#include <vector>

#include "app/bridge/registry/registry.h"
#include "platform/linux/process.h"

namespace tavlo::app::shell {

void register_permission_commands(bridge::CommandRegistry& registry);

enum class SettingsPane { SoundInput, MicrophonePrivacy };

// The programs to try for a pane, in order, for the desktop named by XDG_CURRENT_DESKTOP (a
// colon-separated list such as "ubuntu:GNOME").
std::vector<platform::Launch> settings_programs(SettingsPane pane, const std::string& current_desktop);

}  // namespace tavlo::app::shell
