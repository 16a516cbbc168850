#include "app/shell/application.h"

#include <cstdlib>
#include <string>

#include "app/shell/inline_commands.h"
#include "app/shell/commands/app_commands.h"
#include "app/shell/commands/permission_commands.h"
#include "app/models/model_commands.h"
#include "app/hotkey/engines/asr_loading.h"
#include "app/hotkey/engines/local_worker.h"
#include "app/hotkey/finalisation/finalize.h"
#include "app/hotkey/session/controller.h"
#include "app/hotkey/settings/settings_commands.h"
#include "app/hotkey/settings/settings_hooks.h"
#include "app/hotkey/settings/settings_store.h"
#include "app/hotkey/tap/key_tap.h"
#include "app/hotkey/tap/typed_command.h"
#include "app/hub/store_slots.h"
#include "app/models/downloader.h"
#include "app/runtime/runtime.h"
#include "app/shell/startup_stores.h"

namespace tavlo::app::shell {

namespace {

namespace imp = hotkey::imp;

// The dictation side's way to the user's dictionary, snippets and history: their slots, each
// under its own lock; the history is saved after each change.
hotkey::DictationStores stores_over_slots() {
  hotkey::DictationStores stores;
  stores.apply_dictionary = [](std::string_view text) {
    return hub::dictionary_slot().with([&](core::dictionary::DictionaryStore& d) { return d.apply(text); });
  };
  stores.expand_snippets = [](std::string_view text) {
    return hub::snippets_slot().with([&](core::snippets::SnippetStore& s) { return s.expand_reporting(text); });
  };
  stores.update_stats = [](const std::function<void(core::stats::StatsStore&)>& change) {
    return hub::stats_slot().mutate([&](core::stats::StatsStore& s) {
      change(s);
      return true;
    });
  };
  return stores;
}

models::AppHandlePtr downloader_handle(std::shared_ptr<base::EventSink> events) {
  auto app = std::make_shared<models::AppHandle>();
  app->events = std::move(events);
  app->resolve_resource = [](const std::string&) -> core::Result<std::filesystem::path> {
    return core::Err("this build carries no bundled resources");
  };
  return app;
}

}  // namespace

core::settings::Language choose_language(core::settings::Language setting) {
  for (const char* name : {"TAVLO_LANGUAGE_OVERRIDE", "KOBU_LANGUAGE"})
    if (const char* v = std::getenv(name)) return core::settings::language_from_locale_str(v);
  return setting;
}

void connect_settings_effects() {
  // The work lives above the settings, so it is connected here.
  imp::set_settings_effects({
      [] { imp::load_asr_engine(); },
      [](std::uint64_t gen) { imp::start_local_worker_thread(gen); },
      [](std::uint64_t gen) { imp::stop_local_worker_thread(gen); },
  });
}

void build_application(const ApplicationOptions& options, bridge::CommandRegistry* commands) {
  auto& rt = runtime::current();
  const auto& services = rt.services();

  // The process state and the controller's once-set cells.
  if (services.events) imp::store_app_handle(services.events);
  imp::set_start_instant();
  imp::store_finalizer(options.finalizer ? options.finalizer : std::make_shared<hotkey::DictationFinalizer>());
  imp::store_typed_command_runner(options.typed_commands ? options.typed_commands
                                                         : std::make_shared<hotkey::TypedCommands>());

  // The data key and the stores.
  if (services.key_store) resolve_key_and_load_stores(*services.key_store, runtime::unix_now());

  // The settings and the language.
  auto settings = options.settings ? *options.settings : core::settings::Settings::load(imp::settings_path());
  rt.log("[kobu] cleanup mode: " + std::string(core::settings::debug_name(settings.cleanup_mode)) +
         ", level: " + std::string(core::settings::debug_name(settings.cleanup_level)));
  const auto language = options.language ? *options.language : choose_language(settings.language);
  imp::init_settings_store(std::move(settings));
  imp::store_language(language);
  rt.log("[kobu] language: " + std::string(core::settings::debug_name(language)));

  connect_settings_effects();

  // The dictation road's neighbours.
  hotkey::install_dictation_stores(options.dictation_stores ? *options.dictation_stores : stores_over_slots());
  if (options.voice_actions) dispatch::install_voice_actions(options.voice_actions);
  if (services.desktop.keyboard_layout)
    imp::store_keyboard_layout(services.desktop.keyboard_layout->capture_current_layout());
  imp::create_state_machine();

  // The model downloader: its events reach the windows, and every model it installs reloads
  // the speech model.
  auto app = downloader_handle(services.events);
  models::downloader::set_app_handle(app);
  imp::connect_downloader_loader();

  if (commands) {
    register_inline_commands(*commands);
    register_permission_commands(*commands);
    register_app_commands(*commands);
    models::register_model_commands(*commands, app);
    hotkey::register_settings_commands(*commands);
  }

  if (options.start_key_tap && services.desktop.key_tap) imp::spawn_event_tap_thread();
}

}  // namespace tavlo::app::shell
