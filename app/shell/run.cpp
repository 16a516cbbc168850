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
#include "app/runtime/runtime.h"
#include "app/shell/app_context.h"
#include "app/shell/application.h"
#include "app/base/crash_report.h"
#include "app/base/panic.h"
#include "app/shell/runtime_file.h"
#include "app/shell/commands/process_launch.h"
#include "app/shell/headless_windows.h"
#include "platform/linux/desktop_opener.h"
#include "platform/linux/secret_service_key_store.h"
#include "platform/linux/xdg_autostart.h"

namespace tavlo::app::shell {

namespace {

using base::describe;
using base::panic;
using base::panic_hook;
using base::PanicScope;
using base::run_guarded;
namespace crash_report = base::crash_report;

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
  base::set_report_writer(crash_report::write_panic_report);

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

  // The runtime of the whole process, then start-up of what exists so far: the process state,
  // the data key and the stores, the settings and the language, and the commands that serve
  // them.
  runtime::Services services;
  services.events = std::make_shared<bridge::EventHubSink>(events);
  services.key_store = std::make_shared<platform::SecretServiceKeyStore>();
  auto windows = std::make_shared<HeadlessWindows>(main_executor);
  services.windows = windows;
  services.opener = std::make_shared<platform::DesktopOpener>();
  services.autostart = std::make_shared<platform::XdgAutostart>();
  runtime::install(std::make_shared<runtime::Runtime>(std::move(services)));
  install_process_launcher(system_process_launcher());
  build_application({}, &dispatcher);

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
  // An exit request ended the loop: the answer of the call that made it goes out first.
  server.stop();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(windows->exit_status());
}

}  // namespace tavlo::app::shell
