#include "app/hotkey/startup/install.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/engines/asr_loading.h"
#include "app/engines/local_worker.h"
#include "app/hotkey/finalisation/finalize.h"
#include "app/hotkey/session/controller.h"
#include "app/hotkey/session/events.h"
#include "app/hotkey/session/executor.h"
#include "app/hotkey/session/ptt_binding.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/hotkey/startup/crash_upload.h"
#include "app/hotkey/startup/startup_stores.h"
#include "app/hotkey/tap/key_tap.h"
#include "app/hotkey/tap/typed_command.h"
#include "app/hub/app_handle.h"
#include "app/hub/expiry_sweeps.h"
#include "app/hub/recordings.h"
#include "app/hub/stats.h"
#include "app/hub/store_slots.h"
#include "app/hub/tasks.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::hotkey::imp {

namespace {

// The dictation side's way to the user's dictionary, snippets and history: their slots, each
// under its own lock; the history is saved after each change.
DictationStores stores_over_slots() {
  DictationStores stores;
  stores.apply_dictionary = [](std::string_view text) {
    return hub::dictionary_slot().with([&](core::dictionary::DictionaryStore& d) { return d.apply(text); });
  };
  stores.expand_snippets = [](std::string_view text) {
    return hub::snippets_slot().with([&](core::snippets::SnippetStore& s) { return s.expand_reporting(text); });
  };
  stores.update_stats = [](const std::function<void(core::stats::StatsStore&)>& change) {
    return hub::stats_slot().record([&](core::stats::StatsStore& s) {
      change(s);
      return true;
    });
  };
  return stores;
}

std::string_view hotkey_debug_name(core::settings::HotkeyChoice choice) {
  using core::settings::HotkeyChoice;
  switch (choice) {
    case HotkeyChoice::Fn: return "Fn";
    case HotkeyChoice::RightShift: return "RightShift";
    case HotkeyChoice::LeftShift: return "LeftShift";
    case HotkeyChoice::LeftControl: return "LeftControl";
  }
  return "Fn";
}

bool metadata_readable(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec;
}

}  // namespace

bool wayland_session(const char* session_type, const char* wayland_display) {
  if (session_type && std::string_view(session_type) == "wayland") return true;
  return wayland_display && *wayland_display != '\0';
}

core::settings::Language choose_language(core::settings::Language setting) {
  for (const char* name : {"TAVLO_LANGUAGE_OVERRIDE", "KOBU_LANGUAGE"})
    if (const char* v = std::getenv(name)) return core::settings::language_from_locale_str(v);
  return setting;
}

void reminder_thread(std::stop_token stop) { tasks::reminder_loop(stop); }

void connect_settings_effects() {
  // The work lives above the settings, so it is connected here.
  set_settings_effects({
      [] { load_asr_engine(); },
      [](std::uint64_t gen) { start_local_worker_thread(gen); },
      [](std::uint64_t gen) { stop_local_worker_thread(gen); },
  });
}

void connect_engines_to_controller() {
  std::weak_ptr<Controller> weak = controller();
  connect_dictation_activity({
      [weak] {
        const auto c = weak.lock();
        if (!c) return false;
        std::lock_guard lock(c->machine_mu);
        return c->machine && !c->machine->is_idle();
      },
      [weak] {
        const auto c = weak.lock();
        return c && c->ptt_used.load();
      },
      [weak]() -> std::uint64_t {
        const auto c = weak.lock();
        return c ? c->last_idle_ms.load() : 0;
      },
      [weak]() -> std::uint64_t {
        const auto c = weak.lock();
        return c ? now_ms(*c) : 0;
      },
  });
}

namespace {

// The keyboard layout of the moment; a later change is not seen.
void capture_keyboard_layout(const runtime::Services& services) {
  if (services.desktop.keyboard_layout)
    store_keyboard_layout(services.desktop.keyboard_layout->capture_current_layout());
}

// A first start (no settings file yet) turns launch at login on; later starts leave the user's
// choice alone.
void enable_launch_at_login_on_first_start(const runtime::Runtime& rt) {
  const auto& services = rt.services();
  if (!metadata_readable(settings_path()) && services.autostart) {
    if (auto enabled = services.autostart->set_enabled(true); !enabled)
      rt.log("[kobu] default autostart enable failed: " + enabled.error());
  }
}

// The application handle, the state machine and the start instant, and what the controller
// hands work to.
void fill_controller_cells(const runtime::Services& services, const InstallOptions& options) {
  if (services.events) {
    store_app_handle(services.events);
    hub::store_app_handle(services.events);
  }
  create_state_machine();
  set_start_instant();
  connect_engines_to_controller();
  store_finalizer(options.finalizer ? options.finalizer : std::make_shared<DictationFinalizer>());
  store_typed_command_runner(options.typed_commands ? options.typed_commands
                                                    : std::make_shared<TypedCommands>());
}

// The data key, once the data folder is private and the leftovers of saves that a crash or a
// kill cut short are gone.
void resolve_data_key(const runtime::Services& services) {
  make_data_folder_private();
  remove_abandoned_saves();
  if (services.key_store) (void)resolve_data_key_at_startup(*services.key_store);
}

// The settings and the language, and the push-to-talk key, which is read only here: a change of
// the setting counts from the next start.
core::settings::Settings choose_settings(const runtime::Runtime& rt, const InstallOptions& options) {
  auto settings = options.settings ? *options.settings : core::settings::Settings::load(settings_path());
  rt.log("[kobu] cleanup mode: " + std::string(core::settings::debug_name(settings.cleanup_mode)) +
         ", level: " + std::string(core::settings::debug_name(settings.cleanup_level)));
  const auto language = options.language ? *options.language : choose_language(settings.language);
  rt.log("[kobu] language: " + std::string(core::settings::debug_name(language)));
  store_language(language);
  rt.log("[kobu] push-to-talk key: " + std::string(hotkey_debug_name(settings.hotkey)));
  store_ptt_binding(binding_for(settings.hotkey));
  return settings;
}

// Last runs' crash reports go out, or away, on a thread of their own. It touches nothing but the
// pending folder and the network, so it needs none of what follows.
void start_crash_upload(const core::settings::Settings& settings) {
  const auto consent = reporting_consent_of(settings);
  const auto crash_reports = consent ? std::optional<bool>(consent->crash_reports) : std::nullopt;
  runtime::spawn([crash_reports](std::stop_token stop) { crash_upload_thread(crash_reports, stop); });
}

// The settings store, then every store, and what the stores and the dictation reach through hooks.
void load_every_store(core::settings::Settings settings, const InstallOptions& options) {
  init_settings_store(std::move(settings));
  connect_settings_effects();
  load_stores(runtime::unix_now());
  remove_orphan_payloads();
  recordings::recover_at_startup();
  recordings::install_active_slot();
  recordings::set_hooks({
      [] { return recording_retention_secs(); },
      [] { return recording_transcription_enabled(); },
      [](std::uint64_t id) { emit_recording_transcript_ready(id); },
  });
  tasks::set_reminder_hook(&tasks::check_reminders);
  install_dictation_stores(options.dictation_stores ? *options.dictation_stores : stores_over_slots());
  if (options.voice_actions) dispatch::install_voice_actions(options.voice_actions);
  connect_downloader_loader();
}

// The first passes at once, then their loops, each of which sleeps before its first run:
// recordings, cloud answers and history past their retention go now, and a reminder already due
// at launch shows at once.
void sweep_stores(const InstallOptions& options) {
  recordings::sweep_expired(recordings::max_age());
  if (options.start_store_loops) recordings::start_expiry_sweep([] { return recordings::max_age(); });
  cloud_history::sweep_expired(cloud_history_retention_secs());
  if (options.start_store_loops) cloud_history::start_expiry_sweep([] { return cloud_history_retention_secs(); });
  tasks::check_reminders();
  if (options.start_store_loops) runtime::spawn([](std::stop_token stop) { reminder_thread(stop); });
  stats::sweep_expired_text(history_retention_secs());
  if (options.start_store_loops) stats::start_expiry_sweep([] { return history_retention_secs(); });
}

// The speech model and the cleanup worker, warmed off the main thread.
void start_model_threads() {
  runtime::spawn([] { load_asr_engine(); });
  runtime::spawn([] { warmup_wait_thread(); });
  runtime::spawn([](std::stop_token stop) { start_idle_rewarm_sweep(stop); });
}

// Accessibility, as the key tap and the paste layer will find it.
void report_accessibility(const runtime::Runtime& rt) {
  const auto& trust = rt.services().desktop.trust;
  const bool trusted = trust && trust->is_trusted();
  rt.log(trusted ? "[kobu] Accessibility granted — the push-to-talk key works in every app, paste enabled"
                 : "[kobu] ⚠ Accessibility NOT available — the push-to-talk key and paste need the X "
                   "server's XTEST and RECORD extensions, which it does not offer. Enable them in the X "
                   "server, then restart Tavlo.");
  // XWayland offers both extensions, so the line above reads as if every app were reachable.
  if (wayland_session(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY")))
    rt.log("[kobu] ⚠ Wayland session — the push-to-talk key and paste work only over the windows of "
           "X11 (XWayland) apps. Tavlo needs an X11 session: choose \"GNOME on Xorg\" at the login "
           "screen.");
}

}  // namespace

void install(const InstallOptions& options) {
  auto& rt = runtime::current();
  const auto& services = rt.services();
  capture_keyboard_layout(services);
  enable_launch_at_login_on_first_start(rt);
  fill_controller_cells(services, options);
  resolve_data_key(services);
  auto settings = choose_settings(rt, options);
  start_crash_upload(settings);
  load_every_store(std::move(settings), options);
  sweep_stores(options);
  if (options.start_model_threads) start_model_threads();
  report_accessibility(rt);
  // The key tap last, so that no key reaches the state machine before everything it needs exists.
  if (options.start_tick_thread) spawn_tick_thread();
  if (options.start_key_tap && services.desktop.key_tap) spawn_event_tap_thread();
}

}  // namespace tavlo::app::hotkey::imp
