// The real `tavlo` executable on its desktop, as a user meets it: a private Xvfb, the test
// window (tools/x11_test_window) as the application dictated into, and the process started
// without --headless in a fresh HOME, driven only from outside: X requests, XTEST keys through
// xdotool, its loopback bridge and, where a session bus exists, its tray menu on that bus.
//
// What stands in for the machine: the simulated microphone (TAVLO_AUDIO_INPUT) and a
// generated speech model that always writes one transcript, installed as ggml-medium.bin (a
// name the model table pins no digest for, so it loads unchecked). Downloads go to a proxy on a
// closed loopback port, so the missing models are never fetched; xdg-open is a stub that only
// notes what it was asked.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/x11/x11_harness.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/support/eventually.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_models/scripted_model.h"

namespace tavlo::test::x11 {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class DesktopRun {
 public:
  struct Options {
    // What the scripted speech model hears, whatever the microphone brings.
    std::string spoken;
    // Keep the session bus of the test (a real keyring on it); else the bus is a path where
    // nothing listens, as on a machine without a keyring.
    bool session_bus = false;
    // Prefix of the screenshots kept in the artefacts folder.
    std::string artefact_prefix;
    // The language the application runs in ("en" or "es").
    std::string language = "en";
    // The screen, as Xvfb's -screen takes it.
    std::string screen = "1024x768x24";
    // The server's key auto-repeat (see KeyRepeat).
    KeyRepeat key_repeat = KeyRepeat::Off;
    // More of the process's environment ("NAME=value", in place of the same name's value
    // above), a loopback provider's for one.
    std::vector<std::string> env;
  };

  // The models folder exists from here on, for a test to put models in before start().
  explicit DesktopRun(Options options)
      : options_(std::move(options)), x_(options_.screen, options_.key_repeat) {
    fs::create_directories(models_dir());
  }

  ~DesktopRun() {
    if (::testing::Test::HasFailure() || std::getenv("TAVLO_X11_TEST_VERBOSE"))
      std::fprintf(stderr, "--- tavlo's output ---\n%s\n", output().c_str());
  }

  const fs::path& home() const { return home_; }
  fs::path data_dir() const { return home_ / "Library/Application Support/Tavlo"; }
  fs::path models_dir() const { return data_dir() / "models"; }
  Xvfb& x() { return x_; }
  TestWindow& window() { return *window_; }
  ChildProcess& app() { return app_; }
  const BridgeAddress& bridge() const { return bridge_; }

  std::string output() const { return read_text_file(tmp_ / "tavlo.out") + read_text_file(tmp_ / "tavlo.err"); }
  bool said(const std::string& line) const { return output().find(line) != std::string::npos; }

  // Everything up to a running application with its bridge: the display, the test window,
  // the speech model, the process.
  void start() {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(x_.ok()) << x_.error();
    for (const auto& dir : {home_ / ".config", run_, bin_}) fs::create_directories(dir);
    fs::permissions(run_, fs::perms::owner_all);
    write_script(bin_ / "xdg-open", "echo \"$@\" >> '" + (tmp_ / "xdg-open.log").string() + "'");

    auto written = tools::write_scripted_model({{options_.spoken, -1}}, models_dir() / "ggml-medium.bin");
    ASSERT_TRUE(written) << written.error();

    window_.emplace(x_, TAVLO_X11_TEST_WINDOW);
    ASSERT_TRUE(window_->ready()) << "the test window did not come up";

    std::vector<std::string> env;
    for (const auto& e : x_.env())
      if (e.rfind("PATH=", 0) != 0 && e.rfind("HOME=", 0) != 0) env.push_back(e);
    const char* path = std::getenv("PATH");
    const std::string closed_port = "http://127.0.0.1:9";
    for (const std::string& e :
         {"PATH=" + bin_.string() + ":" + (path ? path : "/usr/bin:/bin"), "HOME=" + home_.string(),
          "XDG_RUNTIME_DIR=" + run_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
          std::string("TAVLO_AUDIO_INPUT=simulated:tone=220,rate=16000"), "TAVLO_LANGUAGE_OVERRIDE=" + options_.language,
          "https_proxy=" + closed_port, "HTTPS_PROXY=" + closed_port, "http_proxy=" + closed_port,
          "ALL_PROXY=" + closed_port, std::string("NO_PROXY="), std::string("no_proxy=")})
      env.push_back(e);
    for (const std::string& e : options_.env) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& had) { return had.rfind(name, 0) == 0; });
      env.push_back(e);
    }
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (options_.session_bus && bus) env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    else env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp_ / "no-bus").string());

    ASSERT_TRUE(app_.start({TAVLO_EXE}, env, tmp_ / "tavlo.out", tmp_ / "tavlo.err"));
    auto address = BridgeAddress::wait_for(run_, 60s);
    ASSERT_TRUE(address) << "no bridge.json";
    bridge_ = *address;
  }

  void screenshot(const std::string& name) {
    const fs::path artefacts = TAVLO_APP_ARTEFACTS;
    fs::create_directories(artefacts);
    EXPECT_EQ(x_.run({"import", "-window", "root", (artefacts / (options_.artefact_prefix + name + ".png")).string()}), 0)
        << name;
  }

  // The overlay and the hub, once both are mapped: the overlay at 44 x 44 until its page asks
  // for the resting dot and its margin, 42 x 42.
  void expect_windows(xcb_window_t& overlay, xcb_window_t& hub) {
    XQuery xq(x_.display());
    ASSERT_TRUE(xq.ok());
    std::vector<xcb_window_t> overlays, hubs;
    ASSERT_TRUE(eventually(
        [&] {
          overlays = xq.titled("KobuBar");
          hubs = xq.titled("Tavlo");
          return overlays.size() == 1 && hubs.size() == 1;
        },
        60s))
        << "the windows did not come up";
    overlay = overlays[0];
    hub = hubs[0];
    EXPECT_TRUE(eventually([&] {
      const auto s = xq.state(overlay);
      return s.viewable && ((s.width == 44 && s.height == 44) || (s.width == 42 && s.height == 42));
    }));
    EXPECT_TRUE(eventually([&] { return xq.state(hub).viewable; }));
  }

  // Speech is ready and the key tap is being set up.
  void wait_until_ready_to_dictate() {
    ASSERT_TRUE(eventually([&] { return said("[kobu] ASR model loaded"); }, 60s)) << "the speech model did not load";
    ASSERT_TRUE(eventually([&] { return said("creating global Fn tap"); }, 30s));
  }

  // Holds Right Control (Fn on this keyboard) over the focused test window for `speech` of
  // the simulated microphone, then lets it go; `while_held` runs while the key is down. The
  // tap subscribes to key events a moment after it says so; a press it did not see is let go
  // and made again.
  void dictate(std::chrono::milliseconds speech, const std::function<void()>& while_held = {}) {
    ASSERT_TRUE(window_->command("focus", "focused"));
    ASSERT_NO_FATAL_FAILURE(hold_push_to_talk(speech, while_held));
  }

  // The same, into whichever window has the keyboard: nothing is focused first.
  void hold_push_to_talk(std::chrono::milliseconds speech, const std::function<void()>& while_held = {}) {
    bool held = false;
    for (int attempt = 0; attempt < 10 && !held; ++attempt) {
      const size_t downs = count_of(output(), "[kobu] PTT key DOWN");
      ASSERT_EQ(x_.run({"xdotool", "keydown", "Control_R"}), 0);
      held = eventually([&] { return count_of(output(), "[kobu] PTT key DOWN") > downs; }, 3s);
      if (!held) {
        ASSERT_EQ(x_.run({"xdotool", "keyup", "Control_R"}), 0);
      }
    }
    ASSERT_TRUE(held) << "the push-to-talk key was never seen";
    std::this_thread::sleep_for(speech);  // the simulated microphone speaks in real time
    if (while_held) while_held();
    ASSERT_EQ(x_.run({"xdotool", "keyup", "Control_R"}), 0);
  }

  // The typed-command window opened with a tap of Right Alt; a tap the key tap did not see yet
  // is made again.
  void open_typed_command() {
    ASSERT_TRUE(eventually([&] { return said("creating global Fn tap"); }, 60s)) << "no key tap";
    bool armed = false;
    for (int attempt = 0; attempt < 10 && !armed; ++attempt) {
      const size_t before = count_of(output(), "typed-command window armed");
      ASSERT_EQ(x_.run({"xdotool", "key", "Alt_R"}), 0);
      armed = eventually([&] { return count_of(output(), "typed-command window armed") > before; }, 3s);
    }
    ASSERT_TRUE(armed) << "Right Alt was never seen";
  }

  // A typed command as a user types it: Right Alt, the text, Right Alt.
  void type_command(const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(open_typed_command());
    ASSERT_EQ(x_.run({"xdotool", "type", "--delay", "30", text}), 0);
    ASSERT_TRUE(eventually([&] { return said("typed-command buffer: \"" + text + "\""); }, 10s)) << text;
    ASSERT_EQ(x_.run({"xdotool", "key", "Alt_R"}), 0);
  }

  // The newest history record, as the hub's history page reads it.
  std::optional<core::json::Json> last_history_record() const {
    auto page = bridge_.invoke("get_history", core::json::Json{{"limit", 5}});
    if (!page || (*page)["status"] != "ok" || !(*page)["value"].is_array() || (*page)["value"].empty())
      return std::nullopt;
    return (*page)["value"][0];
  }

  // The statistics the hub reads, once they count `sessions` dictations.
  std::optional<core::json::Json> stats_after(int sessions) const {
    std::optional<core::json::Json> stats;
    eventually([&] {
      stats = bridge_.invoke("get_stats", core::json::Json{{"tzOffsetMinutes", 0}});
      return stats && (*stats)["status"] == "ok" && (*stats)["value"]["total_sessions"] == sessions;
    });
    if (!stats || (*stats)["status"] != "ok" || (*stats)["value"]["total_sessions"] != sessions) return std::nullopt;
    return (*stats)["value"];
  }

 private:
  Options options_;
  Xvfb x_;
  const TempDir tmp_;
  const fs::path home_ = tmp_ / "home", run_ = tmp_ / "run", bin_ = tmp_ / "bin";
  std::optional<TestWindow> window_;
  ChildProcess app_;
  BridgeAddress bridge_;
};

}  // namespace tavlo::test::x11
