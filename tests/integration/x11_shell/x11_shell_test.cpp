// The desktop shell against Xvfb: both windows of a small loopback page server, the bridge
// object the pages read, the overlay's place and kind, the hub's size, close and reopen, the
// tray menu and quit.
//
// main() re-executes this program under `dbus-run-session` with HOME and XDG_RUNTIME_DIR in a
// fresh temporary folder, so the tray icon registers on a bus of our own. The test's main
// thread is the GTK main thread; the checks run on a second thread and reach the shell through
// its main executor, as commands do.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/events.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/shell/desktop/desktop_shell.h"
#include "app/shell/desktop/placement.h"
#include "audio/input.h"
#include "audio/simulated_input.h"
#include "core/json/json.h"
#include "tests/integration/x11/x11_harness.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/support/eventually.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/sanitizer_env.h"
#include "tests/support/serving_thread.h"

namespace {

// What an export asks: a save dialog proposing `name`.
tavlo::platform::DialogRequest save_request(const std::string& name) {
  tavlo::platform::DialogRequest r;
  r.kind = tavlo::platform::DialogRequest::Kind::SaveFile;
  r.title = "Export Recording";
  r.default_name = name;
  return r;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlo::core::json::Json;
using tavlo::test::eventually;
using tavlo::test::x11::WindowState;
using tavlo::test::x11::XQuery;
using tavlo::test::x11::Child;
using tavlo::test::x11::Xvfb;
namespace desktop = tavlo::app::shell::desktop;
namespace imp = tavlo::app::hotkey::imp;

constexpr const char* kSessionEnv = "TAVLO_X11_SHELL_TEST_SESSION";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Each page reports what it found in the bridge global, and again once it has been painted.
// The hub then tries to leave for another origin.
std::string page(const std::string& name, const std::string& body_style, const std::string& body) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; overflow: hidden; font: 24px sans-serif; })" +
         body_style + R"(</style></head><body>)" + body + R"(<script>
const bridge = window.__TAVLO__;
const report = (path, value) => fetch(path, { method: "POST", body: JSON.stringify(value) });
report("/report", { page: ")" + name + R"(", href: location.href, bridge: bridge ?? null,
                    listed: Object.keys(window).includes("__TAVLO__") })
  .then(() => requestAnimationFrame(() => requestAnimationFrame(() =>
    report("/painted", { page: ")" + name + R"(" }))))
  .then(() => { if (")" + name + R"(" === "main") location.href = "http://localhost:" + location.port + "/escape.html"; });
</script></body></html>)";
}

// A loopback server with the two pages; it keeps every request line and every report.
class PageServer {
 public:
  PageServer() {
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(mu_);
      requests_.push_back(req.method + " " + req.target);
    });
    server_.Get("/overlay.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("kobu_bar", "html, body { background: transparent; }",
                           R"(<div style="width:40px;height:40px;margin:2px;border-radius:50%;background:#d0197a"></div>)"
                           R"(<div style="position:fixed;right:0;bottom:0;width:8px;height:8px;background:#00ff00"></div>)"),
                      "text/html");
    });
    server_.Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("main", "body { background: #f4efe6; color: #222; padding: 24px; box-sizing: border-box; }",
                           "<h1>Tavlo</h1><p>The hub's test page.</p>"),
                      "text/html");
    });
    auto keep = [this](const char* kind) {
      return [this, kind](const httplib::Request& req, httplib::Response& res) {
        auto body = tavlo::core::json::parse(req.body);
        std::lock_guard lock(mu_);
        if (body) reports_[kind].push_back(*body);
        res.set_content("{}", "application/json");
      };
    };
    server_.Post("/report", keep("report"));
    server_.Post("/painted", keep("painted"));
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_.emplace(server_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The report of `kind` from page `name`, once it came.
  std::optional<Json> report(const std::string& kind, const std::string& name) {
    std::lock_guard lock(mu_);
    for (const Json& r : reports_[kind])
      if (r.value("page", "") == name) return r;
    return std::nullopt;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::map<std::string, std::vector<Json>> reports_;
  // Last, so that serving stops before anything its handlers touch goes.
  std::optional<tavlo::test::ServingThread> serving_;
};


// Runs `fn` on the shell's main thread and waits for it.
template <class Fn>
auto on_main(desktop::DesktopShell& shell, Fn fn) {
  std::promise<decltype(fn())> p;
  auto f = p.get_future();
  shell.executor().post([&] {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      p.set_value();
    } else {
      p.set_value(fn());
    }
  });
  return f.get();
}

void screenshot(const Xvfb& x, const std::string& name) {
  fs::create_directories(TAVLO_SHELL_ARTEFACTS);
  const std::string file = std::string(TAVLO_SHELL_ARTEFACTS) + "/" + name + ".png";
  EXPECT_EQ(x.run({"import", "-window", "root", file}), 0) << file;
}

class LogLines {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  bool has(const std::string& part) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(DesktopShell, WindowsAndTrayOverTheBridge) {
  ::signal(SIGPIPE, SIG_IGN);
  Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  ::setenv("DISPLAY", x.display().c_str(), 1);
  PageServer pages;

  auto events = std::make_shared<tavlo::test::RecordingEventSink>();
  auto log = std::make_shared<LogLines>();
  tavlo::audio::SimulatedInputOptions tone;
  tone.signal = tavlo::audio::SimulatedInputOptions::Signal::Tone;
  tone.sample_rate = 16'000;
  tone.speed = 0;
  tone.total_frames = 1'600;
  auto microphone = std::make_shared<tavlo::audio::SimulatedInputHost>(tone);
  tavlo::app::runtime::Services services;
  services.events = events;
  services.log = [log](const std::string& line) { log->add(line); };
  services.desktop.audio_input = microphone;
  tavlo::app::runtime::ScopedRuntime runtime(std::move(services));
  imp::store_language(tavlo::core::settings::Language::English);
  // What start-up gives the recordings: an empty index and the empty active-recording slot.
  tavlo::app::recordings::install_active_slot();
  tavlo::app::hub::recordings_slot().fill({});

  auto created = desktop::DesktopShell::create();
  ASSERT_TRUE(created) << created.error();
  std::shared_ptr<desktop::DesktopShell> shell = *created;
  auto opened = shell->open({pages.base(), kToken, {}});
  ASSERT_TRUE(opened) << opened.error();

  std::future<std::optional<fs::path>> abandoned;
  std::thread checks([&] {
    // Whatever happens here, the main loop ends: a check that stops early asks for status 99.
    struct EndLoop {
      desktop::DesktopShell& shell;
      bool finished = false;
      ~EndLoop() {
        if (!finished) shell.request_exit(99);
      }
    } end_loop{*shell};
    XQuery xq(x.display());
    ASSERT_TRUE(xq.ok());

    // Both pages found the bridge object before their own scripts, on the bridge's origin.
    for (const auto& [label, asset] : {std::pair{"kobu_bar", "overlay.html"}, std::pair{"main", "index.html"}}) {
      std::optional<Json> r;
      ASSERT_TRUE(eventually([&] { return (r = pages.report("report", label)).has_value(); }, 60s)) << label;
      EXPECT_EQ((*r)["href"], pages.base() + "/" + asset);
      EXPECT_EQ((*r)["bridge"], (Json{{"label", label}, {"token", kToken}, {"base", pages.base()}})) << label;
      EXPECT_EQ((*r)["listed"], false);
    }
    // The token is never part of a request's address.
    for (const auto& request : pages.requests()) EXPECT_EQ(request.find(kToken), std::string::npos) << request;

    // The overlay: 44 x 44 in the bottom-right corner of the only monitor (no panel, so its
    // work area is the whole 1024 x 768 screen), above the others, on every workspace, out of
    // the task bar and the pager, undecorated, not taking the focus when shown.
    std::vector<xcb_window_t> overlays, hubs;
    ASSERT_TRUE(eventually([&] {
      overlays = xq.titled("KobuBar");
      hubs = xq.titled("Tavlo");
      return overlays.size() == 1 && hubs.size() == 1;
    }));
    const xcb_window_t overlay = overlays[0], hub = hubs[0];
    const desktop::WorkArea screen{0, 0, 1024, 768, 1};
    auto placed_at = [&](double w, double h, tavlo::core::settings::OverlayCorner corner) {
      const auto p = desktop::overlay_position(screen, w, h, corner);
      return eventually([&] {
        const WindowState s = xq.state(overlay);
        return s.viewable && s.x == p.x && s.y == p.y && s.width == w && s.height == h;
      });
    };
    EXPECT_TRUE(placed_at(44, 44, tavlo::core::settings::OverlayCorner::BottomRight));
    const WindowState o = xq.state(overlay);
    EXPECT_EQ(std::pair(o.x, o.y), std::pair(956, 709));
    const auto wm_state = xq.atom_list(overlay, "_NET_WM_STATE");
    for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                          "_NET_WM_STATE_SKIP_PAGER"})
      EXPECT_NE(std::find(wm_state.begin(), wm_state.end(), s), wm_state.end()) << s;
    EXPECT_EQ(xq.cardinals(overlay, "_NET_WM_DESKTOP"), std::vector<uint32_t>{0xFFFFFFFFu});
    EXPECT_EQ(xq.cardinals(overlay, "_NET_WM_USER_TIME"), std::vector<uint32_t>{0u});
    const auto motif = xq.cardinals(overlay, "_MOTIF_WM_HINTS");  // flags, functions, decorations
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 2u);
    EXPECT_EQ(motif[2], 0u);
    // Fixed size: the minimum and maximum sizes are both 44 x 44 (WM_NORMAL_HINTS: flags, four
    // obsolete fields, then minimum and maximum width and height).
    const auto overlay_hints = xq.cardinals(overlay, "WM_NORMAL_HINTS");
    ASSERT_GE(overlay_hints.size(), 9u);
    EXPECT_EQ(std::vector<uint32_t>(overlay_hints.begin() + 5, overlay_hints.begin() + 9),
              (std::vector<uint32_t>{44, 44, 44, 44}));

    // The hub: 920 x 645 on this screen, at least 720 x 645, shown with the focus.
    EXPECT_TRUE(eventually([&] {
      const WindowState s = xq.state(hub);
      return s.viewable && s.width == 920 && s.height == 645;
    }));
    const auto hub_hints = xq.cardinals(hub, "WM_NORMAL_HINTS");
    ASSERT_GE(hub_hints.size(), 7u);
    EXPECT_TRUE(hub_hints[0] & (1u << 4));  // a minimum size is given
    EXPECT_EQ(std::pair(hub_hints[5], hub_hints[6]), std::pair(720u, 645u));
    EXPECT_TRUE(eventually([&] { return xq.focus() == hub; }));

    // The hub's page tried to leave for another origin and stayed.
    EXPECT_TRUE(eventually([&] { return log->has("[kobu] navigation refused: http://localhost:"); }));
    ASSERT_TRUE(eventually([&] { return pages.report("painted", "main") && pages.report("painted", "kobu_bar"); }, 60s));
    screenshot(x, "1-overlay-and-hub");
    EXPECT_TRUE(eventually([&] { return xq.pixel(400, 400) == 0xF4EFE6u; }));  // the hub's page

    // The settings' corner, through the placer the shell handed the settings, then a new size.
    auto settings = imp::settings_snapshot();
    settings.overlay_corner = tavlo::core::settings::OverlayCorner::TopRight;
    imp::replace_settings_for_tests(settings);
    on_main(*shell, [] { imp::place_overlay(); });
    EXPECT_TRUE(placed_at(44, 44, tavlo::core::settings::OverlayCorner::TopRight));
    on_main(*shell, [&] { shell->position_overlay(300, 120); });
    EXPECT_TRUE(placed_at(300, 120, tavlo::core::settings::OverlayCorner::TopRight));

    // Closing the hub only hides it; the tray's first item, or a command from another thread,
    // shows the same page again.
    xq.close(hub);
    EXPECT_TRUE(eventually([&] { return !xq.state(hub).viewable; }));
    EXPECT_EQ(xq.titled("Tavlo"), std::vector<xcb_window_t>{hub});
    // With the hub out of the way (nothing keeps the overlay above it without a window
    // manager): the overlay's page is transparent around its pill, so the screen there keeps
    // the root window's black, where an opaque page would be white.
    // The page's corner mark shows that it has been painted at its new size.
    const WindowState big = xq.state(overlay);
    EXPECT_TRUE(eventually([&] { return xq.pixel(big.x + big.width - 4, big.y + big.height - 4) == 0x00FF00u; }));
    EXPECT_EQ(xq.pixel(big.x + 22, big.y + 22), 0xD0197Au);
    EXPECT_EQ(xq.pixel(big.x + big.width / 2, big.y + big.height / 2), 0x000000u);
    screenshot(x, "2-hub-closed-overlay-resized");
    EXPECT_TRUE(on_main(*shell, [&] { return shell->activate_tray_item_for_tests("open"); }));
    EXPECT_TRUE(eventually([&] { return xq.state(hub).viewable && xq.focus() == hub; }));
    xq.close(hub);
    EXPECT_TRUE(eventually([&] { return !xq.state(hub).viewable; }));
    shell->show_main_window();
    EXPECT_TRUE(eventually([&] { return xq.state(hub).viewable && xq.focus() == hub; }));
    int index_loads = 0;
    for (const auto& request : pages.requests()) index_loads += request == "GET /index.html";
    EXPECT_EQ(index_loads, 1);
    for (const auto& request : pages.requests()) EXPECT_EQ(request.find("escape"), std::string::npos) << request;

    // The tray menu in the language chosen at start; a middle click on the icon opens the hub.
    using desktop::TrayEntry;
    EXPECT_EQ(on_main(*shell, [&] { return shell->tray_menu_for_tests(); }),
              (std::vector<TrayEntry>{{"open", "Open Tavlo"},
                                      {"demo_rec", "Demo: recording"},
                                      {"demo_idle", "Demo: idle"},
                                      {},
                                      {"start_recording", "Start Recording"},
                                      {"stop_recording", "Stop Recording"},
                                      {},
                                      {"quit", "Quit Tavlo"}}));
    EXPECT_EQ(on_main(*shell, [&] { return shell->tray_secondary_item_for_tests(); }), "open");
    EXPECT_FALSE(on_main(*shell, [&] { return shell->activate_tray_item_for_tests("Open"); }));

    // The demonstration pills go to the overlay.
    for (const char* id : {"demo_rec", "demo_idle"})
      EXPECT_TRUE(on_main(*shell, [&] { return shell->activate_tray_item_for_tests(id); })) << id;
    const auto pills = events->named(tavlo::app::event::kPillState);
    ASSERT_EQ(pills.size(), 2u);
    EXPECT_EQ(pills[0].window, "kobu_bar");
    EXPECT_EQ(pills[0].payload, (Json{{"state", "recording"}}));
    EXPECT_EQ(pills[1].payload, (Json{{"state", "idle"}}));

    // The recording items start and stop a long-form recording from the simulated microphone.
    EXPECT_TRUE(on_main(*shell, [&] { return shell->activate_tray_item_for_tests("start_recording"); }));
    EXPECT_TRUE(on_main(*shell, [&] { return tavlo::app::recordings::live_status().active; }));
    EXPECT_TRUE(microphone->wait_for_frames(1'600, std::chrono::seconds(30)));
    EXPECT_TRUE(on_main(*shell, [&] { return shell->activate_tray_item_for_tests("stop_recording"); }));
    EXPECT_FALSE(on_main(*shell, [&] { return tavlo::app::recordings::live_status().active; }));
    EXPECT_EQ(tavlo::app::hub::recordings_slot().with([](auto& s) { return s.items.size(); }), 1u);

    // An export asks for its destination with the file chooser, shown by the main loop for the
    // pool thread that waits; here the test answers it as a person would.
    const fs::path exports = fs::path(std::getenv("HOME")) / "exports";
    fs::create_directories(exports);
    auto answer_chooser = [&](gint response) {
      std::string proposed;
      EXPECT_TRUE(eventually([&] {
        return on_main(*shell, [&] {
          bool answered = false;
          GList* windows = gtk_window_list_toplevels();
          // The answer may destroy other windows of the list: nothing is looked at after it.
          for (GList* w = windows; w && !answered; w = w->next) {
            if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
            gchar* name = gtk_file_chooser_get_current_name(chooser);
            proposed = name ? name : "";
            g_free(name);
            gtk_file_chooser_set_current_folder(chooser, exports.c_str());
            gtk_file_chooser_set_current_name(chooser, "meeting.wav");
            gtk_dialog_response(GTK_DIALOG(w->data), response);
            answered = true;
          }
          g_list_free(windows);
          return answered;
        });
      }));
      return proposed;
    };
    auto cancelled = std::async(std::launch::async, [&] { return shell->ask(save_request("recording-6.wav")); });
    EXPECT_EQ(answer_chooser(GTK_RESPONSE_CANCEL), "recording-6.wav");
    EXPECT_EQ(cancelled.get(), std::nullopt);
    // Save is taken once the chooser has looked at the folder it was given, so it is pressed
    // until it is.
    auto saved = std::async(std::launch::async, [&] { return shell->ask(save_request("recording-5.wav")); });
    EXPECT_EQ(answer_chooser(GTK_RESPONSE_ACCEPT), "recording-5.wav");
    EXPECT_TRUE(eventually([&] {
      if (saved.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return true;
      on_main(*shell, [&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
          if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
            break;
          }
        g_list_free(windows);
      });
      return false;
    }));
    if (saved.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      answer_chooser(GTK_RESPONSE_CANCEL);  // a failed check must not leave the waiter hanging
    EXPECT_EQ(saved.get(), std::optional<fs::path>(exports / "meeting.wav"));

    // A chooser still open when the user quits: the waiting export gives up with the loop.
    abandoned = std::async(std::launch::async, [&] { return shell->ask(save_request("recording-7.wav")); });
    EXPECT_TRUE(eventually([&] {
      return on_main(*shell, [&] {
        bool shown = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
          shown = shown || (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)));
        g_list_free(windows);
        return shown;
      });
    }));

    // Quit ends the main loop with status 0.
    end_loop.finished = true;
    shell->executor().post([&] { shell->activate_tray_item_for_tests("quit"); });
  });
  const int status = shell->run_main_loop();
  checks.join();
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(abandoned.valid());
  if (abandoned.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The waiting thread would keep the test from ending at all.
    ADD_FAILURE() << "an export still waits for a chooser that will never answer";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  EXPECT_EQ(abandoned.get(), std::nullopt);
}

int run_outer(int argc, char** argv) {
  std::string tmpl = (fs::temp_directory_path() / "tavlo-x11-shell-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path home = tmpl;
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  std::vector<std::string> env = {
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      std::string(kSessionEnv) + "=1",
      // A proxy that refuses everything, with no exception for loopback: the views must reach
      // the bridge on 127.0.0.1 directly whatever proxy the user's environment names.
      "http_proxy=http://127.0.0.1:9", "HTTP_PROXY=http://127.0.0.1:9", "no_proxy=", "NO_PROXY="};
  if (const char* verbose = std::getenv("TAVLO_X11_TEST_VERBOSE"))
    env.push_back(std::string("TAVLO_X11_TEST_VERBOSE=") + verbose);
  for (const auto& e : tavlo::test::sanitizer_env()) env.push_back(e);
  std::vector<std::string> args = {"dbus-run-session", "--", fs::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int rc = 1;
  {
    Child session;
    if (session.start(args, env, false, -1, /*inherit_output=*/true)) rc = session.wait(std::chrono::minutes(5));
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  if (!listing && !std::getenv(kSessionEnv)) return run_outer(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
