// The tray icon (an application indicator) and its menu. Internal to the desktop shell.
//
// An indicator has no click signal of its own: a left click opens the menu, whose first item
// shows the hub, and a middle click activates that same item directly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/desktop/tray_menu.h"
#include "core/result.h"

typedef struct _GtkWidget GtkWidget;

namespace tavlo::app::shell::desktop {

class Tray {
 public:
  // `on_item` gets the id of each activated item, on the main thread.
  static core::Result<std::unique_ptr<Tray>> create(const std::vector<TrayEntry>& entries,
                                                    std::function<void(std::string_view)> on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The built menu's entries, in order.
  std::vector<TrayEntry> entries() const;
  // The id of the item a middle click activates.
  std::string secondary_item() const;
  // Activates the item `id` as a click on it would; false when there is none.
  bool activate(std::string_view id);

 private:
  Tray() = default;
  GtkWidget* menu_ = nullptr;
  void* indicator_ = nullptr;
  std::function<void(std::string_view)> on_item_;
};

}  // namespace tavlo::app::shell::desktop
