#include "app/shell/run.h"

#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "app/bridge/asset_table.h"
#include "app/bridge/dispatcher.h"
#include "app/bridge/event_hub.h"
#include "app/bridge/http_server.h"
#include "app/bridge/limits.h"
#include "app/bridge/event_hub_sink.h"
#include "platform/fake/folder_file_dialogs.h"
#include "platform/linux/program_runner.h"
#include "platform/linux/screen_capture_tool.h"
#include "app/hub/recordings.h"
#include "app/runtime/runtime.h"
#include "app/shell/app_context.h"
#include "app/shell/application.h"
#include "app/shell/commands_at_quit.h"
#include "app/shell/desktop/desktop_shell.h"
#include "app/shell/desktop/headless_shell.h"
#include "app/shell/desktop/web_data.h"
#include "app/models/downloader.h"
#include "app/base/crash_report.h"
#include "app/base/panic.h"
#include "app/shell/runtime_file.h"
#include "app/shell/instance_lock.h"
#include "core/storage/data_dir.h"
#include "app/shell/commands/process_launch.h"
#include "platform/linux/desktop_opener.h"
#include "platform/linux/secret_service_key_store.h"
#include "platform/linux/x11/x11_desktop.h"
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
std::optional<AppContext> build_context_on_big_stack(const bridge::AssetIndex& front_end) {
  struct Job {
    bridge::AssetIndex front_end;
    std::optional<AppContext> context;
  } job{front_end, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    run_guarded(PanicScope::EndThread, [&] { j->context = build_app_context(j->front_end); });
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

// The pipe that carries a termination signal to the thread that quits.
int g_quit_pipe = -1;
int g_quit_read = -1;

// How long an orderly quit may take (the bridge's last answers, the commands still running, a
// running recording's stop) before the process ends regardless.
constexpr int kQuitGraceMs = 30'000;
// How long the end of run waits for a running recording to be stopped and sealed.
constexpr auto kRecordingQuitLimit = std::chrono::seconds(20);
// How long the asynchronous commands still running at a quit may take to end and answer: what
// they wait on ends with the quit token, so they end well within it, each saving what it
// changed.
constexpr auto kCommandsQuitLimit = std::chrono::seconds(5);
// How long, from the quit's beginning, work that holds the quit (an import of a picked file of
// up to 256 MiB, app/runtime/quit_holds.h) may take to finish and answer: on a busy machine
// such an import took 7-8 s.
constexpr auto kHeldWorkQuitLimit = std::chrono::seconds(20);
// The whole orderly quit stays this far inside the last resort, whatever each step took.
constexpr auto kQuitBudget = std::chrono::milliseconds(kQuitGraceMs - 3'000);
// How long a relaunched instance waits for the one it replaces: longer than that one's grace,
// after which it has ended whatever it was doing.
constexpr auto kReplacedInstanceLimit = std::chrono::milliseconds(kQuitGraceMs + 15'000);

// What the quit pipe carries besides the signal numbers.
constexpr unsigned char kWakeByte = 0;          // the watcher is asked to stop
constexpr unsigned char kQuitBegunByte = 0xff;  // the main loop has ended: a quit is under way

// Libraries start threads of their own, some before main (the web engine's), so no signal
// mask can keep a termination signal on one thread: a handler on whichever thread receives
// it passes it on through a pipe, the only thing it can do safely. A signal that arrives before
// the watcher runs waits in the pipe. kShowHubSignal comes the same way: another start on this
// data folder asks for the hub (its default action would end the process, so the handler is in
// place before the folder is claimed).
// The write end never blocks: a handler must return whatever the pipe holds (a full pipe
// already carries a byte that wakes the watcher), and the handler keeps the errno of the code
// it interrupted, as kShowHubSignal may come at any moment.
void put_quit_byte(unsigned char byte) { [[maybe_unused]] const auto written = ::write(g_quit_pipe, &byte, 1); }

void on_signal(int sig) {
  const int saved = errno;
  put_quit_byte(static_cast<unsigned char>(sig));
  errno = saved;
}

void handle_signal(int sig) {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

void install_show_hub_handler() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) base::panic("cannot create the quit pipe");
  g_quit_read = fds[0];
  g_quit_pipe = fds[1];
  if (::fcntl(g_quit_pipe, F_SETFL, ::fcntl(g_quit_pipe, F_GETFL) | O_NONBLOCK) != 0)
    base::panic("cannot make the quit pipe non-blocking");
  handle_signal(kShowHubSignal);
}

// Once the data folder is this process's: until then a termination signal ends it as it would
// any program, since it has read and written nothing (a start waiting for another instance to
// quit ends at Ctrl-C).
void install_termination_handler() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) handle_signal(sig);
}

// Whether the request for the hub still reaches us once the libraries have set themselves up
// (the web engine takes a signal of its own); it is put back if one took it.
bool show_hub_signal_is_ours() {
  struct sigaction current {};
  if (::sigaction(kShowHubSignal, nullptr, &current) != 0) return false;
  if (current.sa_handler == on_signal) return true;
  runtime::log_line("[kobu] a library took over the signal that asks for the hub; taking it back");
  handle_signal(kShowHubSignal);
  return ::sigaction(kShowHubSignal, nullptr, &current) == 0 && current.sa_handler == on_signal;
}

// The next byte on the quit pipe, waiting at most `timeout_ms` (-1: for ever); none when the
// time ran out.
std::optional<unsigned char> quit_byte(int timeout_ms) {
  pollfd fd{g_quit_read, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&fd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    unsigned char byte = 0;
    while (::read(g_quit_read, &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
  }
}

[[noreturn]] void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// A termination signal quits the way the tray's Quit does: the main loop is asked to end and the
// process leaves through the end of run. Whichever way a quit began (a signal, the tray, a
// restart), it has kQuitGraceMs to end, after which the process ends at once; so does a signal
// that comes while a quit is under way, so that nobody has to reach for SIGKILL.
// A request for the hub is taken once the hub is shown: the start that asked learns it from
// the lock file. A quitting instance takes none.
void watch_termination_signals(bridge::MainExecutor& main, std::shared_ptr<base::WindowShell> windows,
                               InstanceLock& instance) {
  runtime::spawn([&main, &instance, windows = std::move(windows)](std::stop_token stop) {
    std::stop_callback wake(stop, [] { put_quit_byte(kWakeByte); });
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
      int timeout_ms = -1;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        timeout_ms = static_cast<int>(std::max<long long>(0, left.count()));
      }
      const auto byte = quit_byte(timeout_ms);
      if (stop.stop_requested()) return;
      if (!byte) {
        runtime::log_line("[kobu] quitting took too long; ending now");
        exit_now(0);
      }
      if (*byte == kWakeByte) continue;
      if (*byte == kShowHubSignal) {
        if (!deadline) {
          runtime::log_line("[kobu] another start of Tavlo asked for the hub");
          main.post([windows, &instance] {
            windows->show_main_window();
            instance.record_hub_request_taken();
          });
        }
        continue;
      }
      const bool signal = *byte != kQuitBegunByte;
      if (signal && deadline) exit_now(0);
      if (!deadline) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuitGraceMs);
      if (signal) main.post([windows] { windows->request_exit(0); });
    }
  });
}

// The desktop services of the display in the environment: the key tap, synthetic keys, the
// clipboard and the PRIMARY selection, the frontmost application, the trust check, the keyboard layout and focused values.
// Without them dictation has no key and no paste, which the start-up lines then say.
runtime::Desktop open_x11_desktop() {
  runtime::Desktop desktop;
  auto opened = platform::x11::X11Desktop::open("");
  if (!opened) {
    std::fprintf(stderr, "[kobu] the X11 desktop is not usable: %s\n", opened.error().c_str());
    return desktop;
  }
  desktop.trust = opened->trust;
  desktop.key_tap = opened->key_tap;
  desktop.workspace = opened->workspace;
  desktop.key_synth = opened->key_synth;
  desktop.pasteboard = opened->pasteboard;
  desktop.primary_selection = opened->primary_selection;
  desktop.focused_value = opened->focused_value;
  desktop.keyboard_layout = opened->layouts;
  return desktop;
}

// Stops and seals a recording that still runs, waiting at most `limit`. Should that take
// longer (a disk that hangs), the process ends anyway and the next start recovers the recording
// from its file.
void finish_recording_before_exit(std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  runtime::spawn([done] {
    if (recordings::stop_for_quit()) runtime::log_line("[kobu] stopped the running recording before quitting");
    done->set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready)
    runtime::log_line("[kobu] the running recording did not stop in time; it is recovered at the next start");
}

// The end of every run that has taken the data folder: a quit, and then the end of the process.
// A start that fails once it holds the folder ends this way too, not by returning: a start
// waiting on the folder learns that this one quits, what start-up set running ends or is cut
// within the quit's bounds, and the folder's lock is let go only as the process ends, never
// while a thread of this one may still touch a store.
//
// After the main loop, an exit request ended it, and the jobs still queued for it were
// dropped: their calls are answered that the application quits. The answer of the call that
// asked for the exit goes out first. Every store is saved after each change; what still runs is given a bounded
// time: transfers to a provider end now (the quit token), so the calls waiting on one answer
// their failure at once, and a bulk run stops after the document it is writing. The server
// takes no more requests; the task pool drops the commands not yet started and gives the
// running ones a moment to end, each saving what it changed and answering through the
// server, which then closes whatever is left; an import under way (bounded work) is given
// the time to finish. A running recording is stopped and sealed last, all within the last
// resort. A relaunched instance waits for this process to let go of the data folder before
// it reads a store.
[[noreturn]] void quit_and_end(int status, InstanceLock& instance, bridge::TaskPool& pool, bridge::HttpServer& server) {
  const auto quit_began = std::chrono::steady_clock::now();
  const auto since_quit_began = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quit_began);
  };
  // A start from now on waits for this process to end instead of asking it for its hub.
  instance.record_quitting();
  put_quit_byte(kQuitBegunByte);
  runtime::current().begin_quit();
  server.stop_accepting();
  const auto commands = end_commands_at_quit(pool, quit_began, {kCommandsQuitLimit, kHeldWorkQuitLimit});
  const bool commands_ended = commands == CommandsAtQuit::Ended || commands == CommandsAtQuit::EndedAfterImports;
  server.stop(commands_ended ? bridge::limits::kStopWait : std::chrono::milliseconds(0));
  finish_recording_before_exit(std::clamp(kQuitBudget - since_quit_began(), std::chrono::milliseconds(1'000),
                                          std::chrono::milliseconds(kRecordingQuitLimit)));
  exit_now(status);
}

// A start that found another Tavlo on its data folder. With windows it asks the running one to
// bring its hub to the front, as starting a running application again does on a desktop, and
// ends as done once that one has taken the request; beside one that quits it waits for it to
// end and then starts itself, as a relaunch does. Otherwise it says which process runs and ends
// with a failure. Whether this start goes on (it holds the folder now), or its exit status.
std::optional<int> answer_running_instance(InstanceLock& lock, const RunningInstance& found, bool wants_windows) {
  const auto met = meet_running_instance(lock, found, wants_windows, MeetingLimits{}, [](const RunningInstance& other) {
    std::printf("Tavlo is quitting on this data folder (process %d); this start waits for it to end.\n",
                static_cast<int>(other.pid));
    std::fflush(stdout);
  });
  const int pid = static_cast<int>(met.other.pid);
  switch (met.meeting) {
    case Meeting::Started:
      return std::nullopt;
    case Meeting::HubShown:
      std::printf("Tavlo is already running (process %d); its hub is brought to the front.\n", pid);
      std::fflush(stdout);
      return 0;
    case Meeting::Unseen:
      std::fprintf(stderr,
                   "[kobu] Tavlo is already running on this data folder from a process this start cannot see (on "
                   "another machine or in another container); not starting beside it\n");
      return 1;
    case Meeting::NotAnswering:
      std::fprintf(stderr,
                   "[kobu] Tavlo is already running on this data folder (process %d) but does not answer; not "
                   "starting beside it\n",
                   pid);
      return 1;
    case Meeting::StillQuitting:
      std::fprintf(stderr, "[kobu] Tavlo is quitting on this data folder (process %d) and has not ended; not starting beside it\n",
                   pid);
      return 1;
    case Meeting::Running:
      break;
  }
  if (met.other.mode == InstanceMode::Headless)
    std::fprintf(stderr, "[kobu] Tavlo is already running headless on this data folder (process %d); not starting beside it\n", pid);
  else
    std::fprintf(stderr, "[kobu] Tavlo is already running on this data folder (process %d); not starting beside it\n", pid);
  return 1;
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

  install_show_hub_handler();

  const char* display = std::getenv("DISPLAY");
  const bool has_display = display && *display;
  const bool wants_windows = !options.headless && has_display;

  // One running Tavlo per data folder, claimed before anything there is read. A relaunch
  // waits for the instance it replaces to have saved everything and ended.
  InstanceLock instance;
  const std::optional<pid_t> replaced = take_replaced_instance();
  auto claimed = claim_data_folder(core::storage::data_dir(), replaced, kReplacedInstanceLimit);
  if (claimed.unguarded)
    std::fprintf(stderr, "[kobu] %s; another start on this data folder would not be noticed\n",
                 claimed.unguarded->c_str());
  if (claimed.other && replaced && claimed.other->pid == *replaced) {
    std::fprintf(stderr, "[kobu] the instance this one replaces (process %d) is still running; not starting beside it\n",
                 static_cast<int>(*replaced));
    return 1;
  }
  if (claimed.other) {
    if (const auto status = answer_running_instance(claimed.lock, *claimed.other, wants_windows)) return *status;
  }
  instance = std::move(claimed.lock);
  install_termination_handler();

  auto context = build_context_on_big_stack(options.front_end);
  if (!context) {
    std::fprintf(stderr, "[kobu] the generated application context panicked during its creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }

  // Desktop mode runs the GTK main loop as the main executor, with the windows and the tray;
  // headless mode runs a plain loop and has neither. A display that GTK cannot open leaves the
  // headless mode, with a line that says why.
  std::shared_ptr<desktop::DesktopShell> desktop_shell;
  if (!options.headless && has_display) {
    if (auto created = desktop::DesktopShell::create()) desktop_shell = *created;
    else std::fprintf(stderr, "[kobu] the desktop windows cannot open (%s); running headless\n", created.error().c_str());
  }
  // Headless, a start that finds this one needs no more than its mode; with windows, the
  // mode is written once the hub is there to be shown.
  if (!desktop_shell) instance.record_mode(InstanceMode::Headless);
  bridge::SerialExecutor plain_executor;
  bridge::MainExecutor& main_executor = desktop_shell ? desktop_shell->executor() : plain_executor;
  auto headless_shell = std::make_shared<desktop::HeadlessWindowShell>(plain_executor);

  bridge::TaskPool pool(bridge::limits::kTaskThreads, bridge::limits::kMaxTaskThreads);
  bridge::Dispatcher dispatcher(main_executor, pool);
  bridge::EventHub events;

  // The runtime of the whole process, then start-up: the process state, the data key and the
  // stores, the settings and the language, the threads of the dictation road, and the commands.
  runtime::Services services;
  services.events = std::make_shared<bridge::EventHubSink>(events);
  services.key_store = std::make_shared<platform::SecretServiceKeyStore>();
  services.opener = std::make_shared<platform::DesktopOpener>();
  services.programs = std::make_shared<platform::SystemProgramRunner>();
  services.autostart = std::make_shared<platform::XdgAutostart>();
  services.windows = desktop_shell ? std::shared_ptr<base::WindowShell>(desktop_shell) : headless_shell;
  // Headless there is no window to ask in: every dialog answers as cancelled.
  if (desktop_shell) services.dialogs = desktop_shell;
#ifdef TAVLO_TEST_HOOKS
  // The test build's runs may answer their dialogs from a folder the test writes (with windows,
  // only when the test names one).
  if (auto scripted = platform::fake::folder_dialogs_from_environment()) services.dialogs = std::move(scripted);
#endif
  if (has_display) services.desktop = open_x11_desktop();
  // Screenshots need a display to draw on; without one every capture fails as not started.
  if (has_display) services.screen_capture = std::make_shared<platform::ToolScreenCapture>(services.programs);
  runtime::install(std::make_shared<runtime::Runtime>(std::move(services)));
  // A relaunch comes back in the mode this process runs in.
  install_process_launcher(system_process_launcher(desktop_shell ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{"--headless"}));
  watch_termination_signals(main_executor, runtime::current().services().windows, instance);
#ifdef TAVLO_TEST_HOOKS
  if (auto configured = models::downloader::configure_from_environment(); !configured)
    std::fprintf(stderr, "[kobu] %s\n", configured.error().c_str());
#endif
  build_application({}, &dispatcher);

  bridge::HttpServer server(dispatcher, events, context->assets, bridge::make_token());
  // The windows' local storage belongs to the bridge's origin: the desktop serves from the
  // port it used last time when it can have it (a relaunch waits for its predecessor to let go).
  std::filesystem::path web_data;
  int preferred_port = 0;
  if (desktop_shell) {
    if (auto dir = desktop::prepare_web_data_dir()) {
      web_data = *dir;
      preferred_port = desktop::remembered_bridge_port(web_data);
    } else {
      std::fprintf(stderr, "[kobu] %s; the windows keep no data between runs\n", dir.error().c_str());
    }
  }
  if (auto started = server.start(preferred_port, std::chrono::seconds(5)); !started) {
    std::fprintf(stderr, "[kobu] %s\n", started.error().c_str());
    quit_and_end(1, instance, pool, server);
  }
  if (!web_data.empty() && server.port() != preferred_port) {
    if (auto kept = desktop::remember_bridge_port(web_data, server.port()); !kept)
      std::fprintf(stderr, "[kobu] %s\n", kept.error().c_str());
  }
  auto bridge_file = write_bridge_file(server.port(), server.token());
  if (!bridge_file) {
    std::fprintf(stderr, "[kobu] %s\n", bridge_file.error().c_str());
    quit_and_end(1, instance, pool, server);
  }
  if (desktop_shell) {
    // The windows come after start-up, so every value a page's first command needs exists.
    if (auto opened = desktop_shell->open({server.base_url(), server.token(), web_data}); !opened) {
      std::fprintf(stderr, "[kobu] %s\n", opened.error().c_str());
      quit_and_end(1, instance, pool, server);
    }
    if (show_hub_signal_is_ours()) instance.record_mode(InstanceMode::Windows);
    std::printf("Tavlo is running. Hub: %s/ (bridge details in %s)\n", server.base_url().c_str(),
                bridge_file->c_str());
  } else {
    std::printf("Tavlo is running headless. Hub: %s/ (bridge details in %s)\n", server.base_url().c_str(),
                bridge_file->c_str());
  }
  if (context->assets.empty())
    std::printf("The web front end is not built yet: the hub page is empty, commands answer over the bridge.\n");
  std::fflush(stdout);

  int status = 0;
  run_guarded(PanicScope::EndProcess, [&] {
    if (desktop_shell) {
      status = desktop_shell->run_main_loop();
    } else {
      plain_executor.run();
      status = headless_shell->exit_status();
    }
  });
  quit_and_end(status, instance, pool, server);
}

}  // namespace tavlo::app::shell
