#include "app/shell/desktop/desktop_shell.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/base/event_sink.h"
#include "app/hotkey/session/events.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/hub/recordings.h"
#include "app/runtime/runtime.h"
#include "app/shell/desktop/gtk_executor.h"
#include "app/shell/desktop/overlay_shape.h"
#include "app/shell/desktop/placement.h"
#include "app/shell/desktop/present.h"
#include "app/shell/desktop/tray.h"
#include "app/shell/desktop/web_view.h"
#include "app/shell/desktop/whole_paint.h"

namespace tavlo::app::shell::desktop {

namespace {

constexpr double kOverlaySize = 44;

// The size the overlay's page asks for is a card's (the document viewer among them) when it is
// as wide as a card or as high as the lowest one; the pill, in every state, is smaller both
// ways. The page draws a card 460 wide and at least 98 high, the pill at most 299 x 74, each
// inside a margin of 14.
bool shows_a_card(double width, double height) { return width >= 460 + 2 * 14 || height >= 98 + 2 * 14; }

int logical_px(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

// The monitor's work area in physical pixels. GDK gives it in logical points, the unit of
// every GTK size and position.
WorkArea work_area(GdkMonitor* monitor) {
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return {r.x * s, r.y * s, r.width * s, r.height * s, static_cast<double>(s)};
}

}  // namespace

struct DesktopShell::Impl {
  GtkMainExecutor executor;
  std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<int> exit_status{0};
  // Set once the main loop is asked to end: a thread waiting for a dialog on it stops waiting.
  std::atomic<bool> ending{false};
  bool opened = false;
  GtkWidget* overlay = nullptr;
  GtkWidget* overlay_view = nullptr;
  GtkWidget* hub = nullptr;
  std::unique_ptr<Tray> tray;
  double overlay_width = kOverlaySize;
  double overlay_height = kOverlaySize;
  // Whether the overlay's page shows a card: set by each size it asks for, and cleared at once
  // by its release of the keyboard, while the window keeps the card's size for the closing
  // animation.
  bool card_shown = false;
  // Where the keyboard goes back to when the overlay lets go of it: the window last active
  // that is another application's, or the hub, or none when the user was in none. Neither the
  // overlay nor a chooser ever is: the user never types there by choice.
  std::unique_ptr<KeyboardHome> keyboard_home;
  std::unique_ptr<ActiveWindowWatch> active_watch;

  // Reads which window has the keyboard and keeps it as the keyboard's home when it may be.
  void note_keyboard_window() {
    if (!overlay || !keyboard_home) return;
    const unsigned long active = keyboard_window(overlay);
    if (active == 0) {
      // No window is active: the user is in none (the bare desktop clicked; in a Wayland
      // session, a native window in front), unless the keyboard is on its way to a card or a
      // chooser and the manager names none for the moment.
      const unsigned long focus = input_focus(overlay);
      if (!is_own_window(overlay, focus)) keyboard_home->in_no_window(focus);
      return;
    }
    if (!is_own_window(overlay, active) || (hub && is_within(hub, active))) keyboard_home->in_window(active);
  }

  // Gives the keyboard back to where the user was; the overlay lets go of it also when that
  // window is gone. On the main thread.
  void give_keyboard_back() {
    if (keyboard_home && !keyboard_home->give_back(overlay))
      runtime::log_line("[kobu] the window the keyboard was last in is gone; the overlay lets go of it");
  }

  // Sizes the overlay to `width` x `height` and places it in the corner the settings name.
  void place_overlay(double width, double height) {
    if (!overlay) return;
    overlay_width = width;
    overlay_height = height;
    // The size is fixed by geometry hints (minimum = maximum) rather than by making the window
    // unresizable: GTK sizes an unresizable window from its content's request and does not
    // reliably shrink it when that request gets smaller, which left the window larger than its
    // surface after a card closed.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = logical_px(width);
    hints.min_height = hints.max_height = logical_px(height);
    gtk_window_set_geometry_hints(GTK_WINDOW(overlay), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_widget_set_size_request(overlay_view, logical_px(width), logical_px(height));
    gtk_window_resize(GTK_WINDOW(overlay), logical_px(width), logical_px(height));

    GdkDisplay* display = gtk_widget_get_display(overlay);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* window = gtk_widget_get_window(overlay))
      monitor = gdk_display_get_monitor_at_window(display, window);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) {
      runtime::log_line("[kobu] no monitor found — overlay stays at default position");
      return;
    }
    const WorkArea area = work_area(monitor);
    const PhysicalPoint p =
        overlay_position(area, width, height, hotkey::imp::settings_snapshot().overlay_corner);
    gtk_window_move(GTK_WINDOW(overlay), static_cast<int>(std::lround(p.x / area.scale)),
                    static_cast<int>(std::lround(p.y / area.scale)));
  }

  // Closes an answered chooser and settles who has the keyboard after it.
  void close_chooser(GtkWidget* dialog) {
    GtkWidget* parent = GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(dialog)));
    const unsigned long active = keyboard_window(dialog);
    const bool held = is_within(dialog, active) || (overlay && is_within(overlay, active));
    gtk_widget_destroy(dialog);
    if (!parent || !gtk_widget_get_visible(parent)) return;
    // The overlay without a card has nothing that takes keys: typing and the next dictation
    // belong to the window the user was in, not to the overlay the chooser stood over.
    if (parent == overlay && !card_shown) {
      if (held) give_keyboard_back();
      return;
    }
    // Otherwise back to the window that asked (the window manager would pick one of its own,
    // the hub rather than the always-on-top overlay), where the user was typing: the quick
    // entry waits on its own pick with the question in its field.
    present_window(parent);
  }
};

core::Result<std::shared_ptr<DesktopShell>> DesktopShell::create() {
  // Placement and the rest of the desktop layer speak X11 (on Wayland through XWayland).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return core::Err("cannot open the display for the windows");
  return std::shared_ptr<DesktopShell>(new DesktopShell());
}

DesktopShell::DesktopShell() : impl_(std::make_unique<Impl>()) {}

DesktopShell::~DesktopShell() {
  hotkey::imp::set_overlay_placer(nullptr);
  impl_->active_watch.reset();
  impl_->keyboard_home.reset();
  impl_->tray.reset();
  if (impl_->hub) gtk_widget_destroy(impl_->hub);
  if (impl_->overlay) gtk_widget_destroy(impl_->overlay);
}

bridge::MainExecutor& DesktopShell::executor() { return impl_->executor; }

bool DesktopShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

core::Status DesktopShell::open(const DesktopOptions& options) {
  Impl& d = *impl_;
  if (d.opened) return core::Err("the windows are already built");
  d.opened = true;

  // The overlay: a small always-on-top pill on every workspace, kept out of the task bar and
  // the pager, that does not take the focus when it appears. It still accepts the focus when
  // clicked, since its cards have fields to type into.
  d.overlay = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* overlay = GTK_WINDOW(d.overlay);
  gtk_window_set_title(overlay, "KobuBar");
  gtk_window_set_decorated(overlay, FALSE);
  gtk_window_set_keep_above(overlay, TRUE);
  gtk_window_stick(overlay);
  gtk_window_set_skip_taskbar_hint(overlay, TRUE);
  gtk_window_set_skip_pager_hint(overlay, TRUE);
  gtk_window_set_focus_on_map(overlay, FALSE);
  gtk_widget_set_app_paintable(d.overlay, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(d.overlay)))
    gtk_widget_set_visual(d.overlay, rgba);
  shape_overlay_without_compositor(d.overlay);
  d.overlay_view = make_bridge_view(options, base::window_label(base::Window::Overlay), "overlay.html",
                                    /*transparent=*/true);
  gtk_container_add(GTK_CONTAINER(d.overlay), d.overlay_view);
  // Realised first, so that placement finds the monitor the window is on.
  gtk_widget_realize(d.overlay);
  position_overlay(kOverlaySize, kOverlaySize);
  gtk_widget_show_all(d.overlay);

  // The hub: sized from the primary monitor; its close button only hides it.
  GdkDisplay* display = gdk_display_get_default();
  std::optional<WorkArea> primary;
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display)) primary = work_area(monitor);
  const HubSize size = hub_size(primary);
  d.hub = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* hub = GTK_WINDOW(d.hub);
  gtk_window_set_title(hub, "Tavlo");
  gtk_window_set_default_size(hub, logical_px(size.width), logical_px(size.height));
  GtkWidget* hub_view = make_bridge_view(options, base::window_label(base::Window::Main), "index.html",
                                         /*transparent=*/false);
  gtk_widget_set_size_request(hub_view, logical_px(size.min_width), logical_px(size.min_height));
  gtk_container_add(GTK_CONTAINER(d.hub), hub_view);
  // Uncovered parts (the overlay shrank, a window moved off it) are drawn again at once.
  paint_whole_on_partial_draws(d.hub);
  g_signal_connect(d.hub, "delete-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(window);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show_all(d.hub);
  present_window(d.hub);
  // The keyboard's home follows the user from window to window, not only to the moment a card
  // opens: a user who went to another window while a card was open is back there when it
  // closes.
  d.keyboard_home = std::make_unique<KeyboardHome>(d.overlay);
  d.note_keyboard_window();
  d.active_watch = std::make_unique<ActiveWindowWatch>(d.overlay, [&d] { d.note_keyboard_window(); });

  auto tray = Tray::create(tray_entries(hotkey::imp::is_spanish()), [this](std::string_view id) {
    if (id == tray_item::kOpen) {
      show_main_window();
    } else if (id == tray_item::kDemoRecording || id == tray_item::kDemoIdle) {
      if (const auto& events = runtime::current().services().events)
        hotkey::emit_demo_pill_state(*events, id == tray_item::kDemoRecording ? hotkey::pill::kRecording
                                                                               : hotkey::pill::kIdle);
    } else if (id == tray_item::kStartRecording) {
      (void)recordings::start_new_recording();
    } else if (id == tray_item::kStopRecording) {
      (void)recordings::stop_active_recording();
    } else if (id == tray_item::kQuit) {
      request_exit(0);
    }
  });
  if (!tray) return core::Err(tray.error());
  d.tray = std::move(*tray);

  hotkey::imp::set_overlay_placer([weak = weak_from_this()] {
    if (auto shell = weak.lock()) shell->place_overlay();
  });
  return {};
}

namespace {

// Held by the dialog's window: freed with it, so that a dialog destroyed without an answer (its
// parent went at quit) breaks the promise instead of leaving it.
struct DialogAnswer {
  std::promise<std::optional<std::filesystem::path>> answer;
  // Closes the answered dialog.
  std::function<void(GtkWidget*)> close;
  bool answered = false;
};

constexpr char kAnswerKey[] = "tavlo-dialog-answer";

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<DialogAnswer*>(data);
  if (request->answered) return;
  request->answered = true;
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Nothing for a location that is no local file (a network place, for one).
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  request->answer.set_value(std::move(chosen));
  // The dialog frees `request` as it goes.
  const auto close = std::move(request->close);
  close(GTK_WIDGET(dialog));
}

// "*.[pP][dD][fF]": GTK's glob patterns are case-sensitive, file names on this desktop are not
// written in one case.
std::string case_blind_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) pattern += c;
    else pattern += std::string("[") + lower + upper + "]";
  }
  return pattern;
}

}  // namespace

std::optional<std::filesystem::path> DesktopShell::ask(const platform::DialogRequest& request) {
  // Called on a pool thread: the chooser lives on the main loop, and this thread waits for it.
  auto pending = std::make_shared<DialogAnswer>();
  auto answer = pending->answer.get_future();
  impl_->executor.post([this, request, pending]() mutable {
    using Kind = platform::DialogRequest::Kind;
    // In the application's language, which need not be the desktop's.
    const bool es = hotkey::imp::is_spanish();
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = request.title;
    const char* accept = es ? "_Abrir" : "_Open";
    switch (request.kind) {
      case Kind::OpenFile:
        if (title.empty()) title = es ? "Abrir archivo" : "Open File";
        break;
      case Kind::SaveFile:
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = es ? "_Guardar" : "_Save";
        if (title.empty()) title = es ? "Guardar archivo" : "Save File";
        break;
      case Kind::ChooseFolder:
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = es ? "_Seleccionar" : "_Select";
        if (title.empty()) title = es ? "Elegir carpeta" : "Choose Folder";
        break;
    }
    // A dialog of the window that asked, kept above the others as the overlay is: under the
    // overlay, a card would cover the dialog's buttons. The chooser is GTK's own dialog rather
    // than the native one, whose window cannot be raised or given a time to take the focus with.
    GtkWidget* parent = request.parent == platform::DialogRequest::Parent::Overlay ? impl_->overlay : impl_->hub;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action,
                                                    es ? "_Cancelar" : "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (request.kind == Kind::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      // Left alone, GTK opens a save dialog in the process's working folder.
      gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
      if (!request.default_name.empty()) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& extension : f.extensions) gtk_file_filter_add_pattern(filter, case_blind_pattern(extension).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
    }
    // The dialog owns the promise from here; the job's copy lets go of it.
    auto* owned = new DialogAnswer{std::move(pending->answer), [weak = weak_from_this()](GtkWidget* answered) {
                                     if (auto shell = weak.lock()) shell->impl_->close_chooser(answered);
                                     else gtk_widget_destroy(answered);
                                   }};
    g_object_set_data_full(G_OBJECT(dialog), kAnswerKey, owned, [](gpointer p) { delete static_cast<DialogAnswer*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), owned);
    // With no manager that names the active window, the chooser is the moment to see which
    // window the user leaves for it.
    impl_->note_keyboard_window();
    present_window(dialog);
  });
  try {
    // A chooser still open when the application quits never answers; the pool's thread must
    // not wait for it, or quitting would wait for ever.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      if (impl_->ending.load()) return std::nullopt;
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the main loop ended before the chooser was shown
  }
}

int DesktopShell::run_main_loop() {
  impl_->executor.run();
  impl_->ending.store(true);
  return impl_->exit_status.load();
}

void DesktopShell::show_main_window() {
  if (!on_main_thread()) {
    impl_->executor.post([weak = weak_from_this()] {
      if (auto shell = weak.lock()) shell->show_main_window();
    });
    return;
  }
  GtkWidget* hub = impl_->hub;
  if (!hub) return;
  present_window(hub);
}

void DesktopShell::focus_overlay() {
  if (!on_main_thread()) {
    impl_->executor.post([weak = weak_from_this()] {
      if (auto shell = weak.lock()) shell->focus_overlay();
    });
    return;
  }
  GtkWidget* overlay = impl_->overlay;
  if (!overlay) return;
  // With no manager that names the active window, nothing announces where the user went: the
  // window is read as the card takes the keyboard from it.
  impl_->note_keyboard_window();
  present_window(overlay);
}

void DesktopShell::release_overlay_keyboard() {
  if (!on_main_thread()) {
    impl_->executor.post([weak = weak_from_this()] {
      if (auto shell = weak.lock()) shell->release_overlay_keyboard();
    });
    return;
  }
  Impl& d = *impl_;
  // The overlay has nothing left that takes keys: typing and the next dictation belong to
  // where the user was last. A chooser that has the keyboard (the quick entry closed while its
  // pick is open) keeps it until it is answered, and then knows that no card is left.
  runtime::log_line("[kobu] the overlay shows no card any more");
  d.card_shown = false;
  if (d.overlay && is_within(d.overlay, keyboard_window(d.overlay))) d.give_keyboard_back();
}

void DesktopShell::position_overlay(double width, double height) {
  if (!on_main_thread()) {
    impl_->executor.post([weak = weak_from_this(), width, height] {
      if (auto shell = weak.lock()) shell->position_overlay(width, height);
    });
    return;
  }
  Impl& d = *impl_;
  d.card_shown = shows_a_card(width, height);
  d.place_overlay(width, height);
}

void DesktopShell::place_overlay() {
  if (!on_main_thread()) {
    impl_->executor.post([weak = weak_from_this()] {
      if (auto shell = weak.lock()) shell->place_overlay();
    });
    return;
  }
  impl_->place_overlay(impl_->overlay_width, impl_->overlay_height);
}

void DesktopShell::request_exit(int status) {
  impl_->exit_status.store(status);
  impl_->ending.store(true);
  // The job that asked runs to its end: the loop stops between jobs, never inside one.
  impl_->executor.stop();
}

#ifdef TAVLO_TEST_HOOKS
std::vector<TrayEntry> DesktopShell::tray_menu_for_tests() const {
  return impl_->tray ? impl_->tray->entries() : std::vector<TrayEntry>{};
}

std::string DesktopShell::tray_secondary_item_for_tests() const {
  return impl_->tray ? impl_->tray->secondary_item() : "";
}

bool DesktopShell::activate_tray_item_for_tests(std::string_view id) {
  return impl_->tray && impl_->tray->activate(id);
}
#endif

}  // namespace tavlo::app::shell::desktop
