#include "app/shell/run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "app/bridge/asset_table.h"
#include "app/bridge/dispatcher.h"
#include "app/bridge/event_hub.h"
#include "app/bridge/http_server.h"
#include "app/bridge/event_hub_sink.h"
#include "app/bridge/inline_commands.h"
#include "app/bridge/model_commands.h"
#include "app/hotkey/controller.h"
#include "app/hotkey/settings_commands.h"
#include "app/hotkey/settings_hooks.h"
#include "app/hotkey/settings_store.h"
#include "app/hotkey/tz_offset.h"
#include "app/models/downloader.h"
#include "app/shell/app_context.h"
#include "app/shell/crash_report.h"
#include "app/shell/panic.h"
#include "app/shell/runtime_file.h"
#include "app/shell/startup_stores.h"
#include "platform/linux/secret_service_key_store.h"

namespace tavlo::app::shell {

namespace {

// Builds the application context on a thread of its own with an 8 MiB stack and waits for
// it, as the context's generated tables are large.
std::optional<AppContext> build_context_on_big_stack() {
  struct Job {
    std::optional<AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    run_guarded(PanicScope::EndThread, [&] { j->context = build_app_context(); });
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, &job) != 0) {
    pthread_attr_destroy(&attr);
    panic("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

void block_termination_signals(sigset_t& set) {
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The language is chosen once at start: TAVLO_LANGUAGE_OVERRIDE, then KOBU_LANGUAGE, then the
// setting. A variable that is set decides even when it names no language (English then).
core::settings::Language choose_language(core::settings::Language setting) {
  for (const char* name : {"TAVLO_LANGUAGE_OVERRIDE", "KOBU_LANGUAGE"})
    if (const char* v = std::getenv(name)) return core::settings::language_from_locale_str(v);
  return setting;
}

}  // namespace

RunOptions parse_arguments(int argc, char** argv) {
  RunOptions o;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--headless") == 0) o.headless = true;
  return o;
}

int run(const RunOptions& options) {
  // Uncaught exceptions outside a guarded body still go through the panic hook.
  std::set_terminate([] {
    if (auto e = std::current_exception()) panic_hook(describe(e));
    std::abort();
  });
  std::signal(SIGPIPE, SIG_IGN);
  set_report_writer(crash_report::write_panic_report);

  // Termination signals are taken by one thread with sigwait, so every thread started from
  // here on inherits the blocked mask.
  sigset_t signals;
  block_termination_signals(signals);

  auto context = build_context_on_big_stack();
  if (!context) {
    std::fprintf(stderr, "[kobu] the generated application context panicked during its creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }

  const char* display = std::getenv("DISPLAY");
  const bool has_display = display && *display;
  if (!options.headless && has_display)
    std::fprintf(stderr, "[kobu] the desktop windows are not built yet; running headless\n");

  bridge::SerialExecutor main_executor;
  bridge::TaskPool pool;
  bridge::Dispatcher dispatcher(main_executor, pool);
  bridge::EventHub events;

  // Start-up of what exists so far: the process-wide state, the data key and the stores, the
  // settings and the language, then the commands that serve them.
  hotkey::imp::store_app_handle(std::make_shared<bridge::EventHubSink>(events));
  hotkey::imp::set_start_instant();
  {
    platform::SecretServiceKeyStore keys;
    resolve_key_and_load_stores(keys, hotkey::imp::unix_now());
  }
  auto settings = core::settings::Settings::load(hotkey::imp::settings_path());
  std::fprintf(stderr, "[kobu] cleanup mode: %s, level: %s\n",
               std::string(core::settings::debug_name(settings.cleanup_mode)).c_str(),
               std::string(core::settings::debug_name(settings.cleanup_level)).c_str());
  const auto language = choose_language(settings.language);
  hotkey::imp::init_settings_store(std::move(settings));
  hotkey::imp::store_language(language);
  std::fprintf(stderr, "[kobu] language: %s\n", std::string(core::settings::debug_name(language)).c_str());

  auto app_handle = std::make_shared<models::AppHandle>();
  app_handle->emit = [&events](const std::string& event, const std::string& window, const core::json::Json& payload) {
    events.emit(window, event, payload);
  };
  app_handle->resolve_resource = [](const std::string&) -> core::Result<std::filesystem::path> {
    return core::Err("this build carries no bundled resources");
  };
  models::downloader::set_app_handle(app_handle);

  bridge::register_inline_commands(dispatcher);
  bridge::register_model_commands(dispatcher, app_handle);
  hotkey::register_settings_commands(dispatcher);

  bridge::HttpServer server(dispatcher, events, context->assets, bridge::make_token());
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "[kobu] %s\n", started.error().c_str());
    return 1;
  }
  auto bridge_file = write_bridge_file(server.port(), server.token());
  if (!bridge_file) {
    std::fprintf(stderr, "[kobu] %s\n", bridge_file.error().c_str());
    return 1;
  }
  std::printf("Tavlo is running headless. Hub: %s/ (bridge details in %s)\n", server.base_url().c_str(),
              bridge_file->c_str());
  if (context->assets.empty())
    std::printf("The web front end is not built yet: the hub page is empty, commands answer over the bridge.\n");
  std::fflush(stdout);

  std::thread([&signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    // Quit ends the process at once: every store is saved after each change, so there is
    // nothing to flush, and long-lived threads have no stop signal.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }).detach();

  run_guarded(PanicScope::EndProcess, [&] { main_executor.run(); });
  std::_Exit(0);
}

}  // namespace tavlo::app::shell
