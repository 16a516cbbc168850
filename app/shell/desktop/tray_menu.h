// The tray menu's entries: ids, in menu order, with their labels in the language chosen at
// start (Spanish also while none is chosen). A separator has an empty id and label. The
// labels follow a change of language only after a restart, since the menu is built once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavlo::app::shell::desktop {

namespace tray_item {
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kDemoRecording = "demo_rec";
inline constexpr std::string_view kDemoIdle = "demo_idle";
inline constexpr std::string_view kStartRecording = "start_recording";
inline constexpr std::string_view kStopRecording = "stop_recording";
inline constexpr std::string_view kQuit = "quit";
}  // namespace tray_item

struct TrayEntry {
  std::string id;
  std::string label;
  bool separator() const { return id.empty(); }
  bool operator==(const TrayEntry&) const = default;
};

std::vector<TrayEntry> tray_entries(bool spanish);

}  // namespace tavlo::app::shell::desktop
