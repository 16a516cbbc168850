/*
 * Puts a status icon with a menu in the desktop's tray through the app indicator library. Each
 * non-separator menu item carries its entry id as object data; activating it, by a click or
 * through activate(), calls the one on_item callback with that id. A callback that throws ends the
 * process. entries() and secondary_item() read the ids and labels back from the built menu, and
 * the destructor hides the icon before releasing it and the menu.
 */
#include "app/shell/desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app/base/panic.h"

namespace tavlo::app::shell::desktop {

namespace {

constexpr const char* kIdKey = "tavlo-tray-id";
constexpr const char* kIcon = "audio-input-microphone";

// Items without an id yield an empty string.
std::string item_id(GtkWidget* item) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  return id ? id : "";
}

}  // namespace

core::Result<std::unique_ptr<Tray>> Tray::create(const std::vector<TrayEntry>& entries,
                                                 std::function<void(std::string_view)> on_item) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->on_item_ = std::move(on_item);
  tray->menu_ = gtk_menu_new();
  if (!tray->menu_) return core::Err("the tray menu cannot be built");
  // Sinks the floating reference so the menu stays alive until the destructor's unref, whether or
  // not the indicator holds it too.
  g_object_ref_sink(tray->menu_);
  GtkWidget* open_item = nullptr;
  for (const TrayEntry& entry : entries) {
    GtkWidget* item = entry.separator() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.label.c_str());
    // Returning here drops the half-built tray; its destructor destroys the menu and the items
    // already appended to it.
    if (!item) return core::Err("the tray menu item `" + entry.id + "` cannot be built");
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
    if (entry.separator()) continue;
    g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
    // The unary + turns the captureless lambda into a plain function pointer; self is the tray,
    // whose destructor destroys the menu and so its items.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                       base::run_guarded(base::PanicScope::EndProcess, [&] {
                         static_cast<Tray*>(self)->on_item_(item_id(GTK_WIDGET(item)));
                       });
                     }),
                     tray.get());
    // With several entries of that id, the last one becomes the secondary target.
    if (entry.id == tray_item::kOpen) open_item = item;
  }
  gtk_widget_show_all(tray->menu_);

  AppIndicator* indicator =
      app_indicator_new("tavlo", kIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return core::Err("the tray icon cannot be built");
  tray->indicator_ = indicator;
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
  // Without an open entry the icon gets no secondary target, and secondary_item() returns an empty
  // string.
  if (open_item) app_indicator_set_secondary_activate_target(indicator, open_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::~Tray() {
  if (indicator_) {
    // Set passive before the unref so the icon leaves the tray.
    app_indicator_set_status(static_cast<AppIndicator*>(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

std::vector<TrayEntry> Tray::entries() const {
  std::vector<TrayEntry> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* c = children; c; c = c->next) {
    auto* item = GTK_WIDGET(c->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      // A default TrayEntry stands for a separator, matching how create() reads entry.separator().
      out.push_back({});
      continue;
    }
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    out.push_back({item_id(item), label ? label : ""});
  }
  g_list_free(children);
  return out;
}

std::string Tray::secondary_item() const {
  GtkWidget* target =
      app_indicator_get_secondary_activate_target(static_cast<AppIndicator*>(indicator_));
  return target ? item_id(target) : "";
}

// Scans the items in menu order for the first with that id; false when none has it. Activation
// runs the same handler as a click, so on_item runs before this returns.
bool Tray::activate(std::string_view id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next)
    if (!GTK_IS_SEPARATOR_MENU_ITEM(c->data) && item_id(GTK_WIDGET(c->data)) == id)
      found = GTK_WIDGET(c->data);
  g_list_free(children);
  if (!found) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(found));
  return true;
}

}  // namespace tavlo::app::shell::desktop
