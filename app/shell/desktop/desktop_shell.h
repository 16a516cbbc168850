// The desktop: the GTK main loop on the main thread, the two windows of the bridge's pages
// (the floating overlay `kobu_bar` and the hub `main`) and the tray icon with its menu.
//
// The process's main thread:
//   auto shell = DesktopShell::create();          // opens the display; this is the GTK thread
//   Dispatcher dispatcher(shell->executor(), pool);
//   services.windows = shell;                     // then the runtime, start-up, the bridge
//   shell->open({server.base_url(), server.token()});
//   return shell->run_main_loop();                // until request_exit
//
// Every window operation runs on the main thread; called from another thread it is posted to
// the main executor and runs there in turn. No GTK type appears in this header.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/window_shell.h"
#include "app/bridge/executor.h"
#include "app/shell/desktop/tray_menu.h"
#include "core/result.h"
#include "platform/file_dialogs.h"

namespace tavlo::app::shell::desktop {

struct DesktopOptions {
  std::string base_url;  // the bridge, "http://127.0.0.1:<port>" without a trailing slash
  std::string token;     // the bridge's per-launch token, handed to the pages
  // Where the views keep their website data (web_data.h); empty: WebKit's default place.
  std::filesystem::path web_data_dir;
};

class DesktopShell final : public base::WindowShell,
                           public platform::FileDialogs,
                           public std::enable_shared_from_this<DesktopShell> {
 public:
  // Opens the display for GTK on the calling thread, which becomes the GTK main thread.
  // An error when there is no display to open. One per process: GTK opens its display once.
  static core::Result<std::shared_ptr<DesktopShell>> create();
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // The serial main executor over the GTK main loop, for the dispatcher.
  bridge::MainExecutor& executor();

  // Builds the overlay (placed, then shown), the hub (shown and focused) and the tray, in that
  // order, and hands the settings the overlay placer. Called once, on the main thread, after
  // start-up, so every process-wide value exists before a page can send its first command. An
  // error names what could not be built; the windows built until then stay.
  core::Status open(const DesktopOptions& options);

  // Runs the GTK main loop until request_exit; the status asked for.
  int run_main_loop();

  void show_main_window() override;
  void focus_overlay() override;
  void position_overlay(double width, double height) override;
  void release_overlay_keyboard() override;
  void request_exit(int status) override;
  // Places the overlay again at its current size, in the corner the settings now name.
  void place_overlay();
  // Shows the file chooser the request describes on the main loop, over the window that asked
  // and above the overlay, with the focus, and waits for the user's choice; none when
  // cancelled, or when the main loop ends first. Once answered, the keyboard goes back to the
  // window that asked, or, for the overlay with no card, to the user's own window. Never on
  // the main thread.
  std::optional<std::filesystem::path> ask(const platform::DialogRequest& request) override;

#ifdef TAVLO_TEST_HOOKS
  // The tray menu as built (ids and labels, separators included), and the id of the item a
  // middle click on the icon activates.
  std::vector<TrayEntry> tray_menu_for_tests() const;
  std::string tray_secondary_item_for_tests() const;
  // Activates a tray menu item as a click on it would; false when no item has that id.
  bool activate_tray_item_for_tests(std::string_view id);
#endif

  struct Impl;

 private:
  DesktopShell();
  bool on_main_thread() const;

  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::app::shell::desktop
