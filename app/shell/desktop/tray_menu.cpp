/*
 * Builds the tray menu's entries in menu order, each label taken from its English or Spanish pair
 * by one flag; the two empty entries are the separators.
 */
#include "app/shell/desktop/tray_menu.h"

namespace tavlo::app::shell::desktop {

std::vector<TrayEntry> tray_entries(bool spanish) {
  auto item = [spanish](std::string_view id, const char* english, const char* spanish_label) {
    // With `spanish` true, kQuit becomes {"quit", "Salir de Tavlo"}; with it false, {"quit", "Quit
    // Tavlo"}.
    return TrayEntry{std::string(id), spanish ? spanish_label : english};
  };
  return {
      item(tray_item::kOpen, "Open Tavlo", "Abrir Tavlo"),
      item(tray_item::kDemoRecording, "Demo: recording", "Demo: grabando"),
      item(tray_item::kDemoIdle, "Demo: idle", "Demo: inactivo"),
      TrayEntry{},
      item(tray_item::kStartRecording, "Start Recording", "Empezar grabación"),
      item(tray_item::kStopRecording, "Stop Recording", "Detener grabación"),
      TrayEntry{},
      item(tray_item::kQuit, "Quit Tavlo", "Salir de Tavlo"),
  };
}

}  // namespace tavlo::app::shell::desktop
