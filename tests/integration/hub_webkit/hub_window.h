// One profile of the real `tavlo` on its own X server, started as often as a test asks, with
// its hub page in the WebKitGTK window: the tests of the hub's pages drive it through the
// bridge, read the window's pixels from X and keep screenshots (artefacts/) for a person to
// look at.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/x11/x11_harness.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test::x11 {

class HubWindow {
 public:
  // The dark theme's page colour, as X reads it.
  static constexpr std::uint32_t kPageBackground = 0x1E1E1E;
  // The light theme's.
  static constexpr std::uint32_t kLightPageBackground = 0xFFFFFF;

  // `extra_env` joins the application's environment at every start ("NAME=value"), in place
  // of a variable of the same name the window would set.
  explicit HubWindow(std::vector<std::string> extra_env = {}) : extra_env_(std::move(extra_env)) {
    std::filesystem::create_directories(home_ / ".config");
    std::filesystem::create_directories(run_);
    std::filesystem::permissions(run_, std::filesystem::perms::owner_all);
  }

  // The page colour a drawn page shows: the dark theme's unless a test sets the light one.
  void expect_page_background(std::uint32_t rgb) { page_background_ = rgb; }

  Xvfb& x() { return x_; }
  const std::filesystem::path& home() const { return home_; }
  const BridgeAddress& bridge() const { return bridge_; }
  const std::filesystem::path& runtime_dir() const { return run_; }
  // The running application, once started.
  ChildProcess& process() { return *app_; }
  std::string output() const { return read_text_file(tmp_ / "tavlo.out") + read_text_file(tmp_ / "tavlo.err"); }
  // The environment of the last start, for another start on the same profile.
  const std::vector<std::string>& environment() const { return env_; }
  // A folder of this window's own for other processes' files.
  const std::filesystem::path& scratch() const { return tmp_.path(); }

  // `script` runs in the hub page before its own scripts (test builds only).
  void start(const std::string& language, const std::string& script = "") {
    using namespace std::chrono_literals;
    ASSERT_TRUE(x_.ok()) << x_.error();
    std::vector<std::string> env;
    const auto given = [&](const std::string& e) {
      const auto name = e.substr(0, e.find('=') + 1);
      return std::any_of(extra_env_.begin(), extra_env_.end(), [&](const std::string& x) { return x.starts_with(name); });
    };
    for (const auto& e : x_.env())
      if (e.rfind("HOME=", 0) != 0 && !given(e)) env.push_back(e);
    // Nothing leaves the machine: every proxy is a closed port, and only loopback (a test's
    // own provider) is reached directly.
    const std::string closed = "http://127.0.0.1:9";
    for (const std::string& e :
         {"HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + run_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
          std::string("TAVLO_AUDIO_INPUT=simulated:tone=220,rate=16000"), "TAVLO_LANGUAGE_OVERRIDE=" + language,
          "https_proxy=" + closed, "HTTPS_PROXY=" + closed, "http_proxy=" + closed, std::string("NO_PROXY=127.0.0.1"),
          std::string("no_proxy=127.0.0.1")})
      if (!given(e)) env.push_back(e);
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    if (!script.empty()) env.push_back("TAVLO_TEST_HUB_SCRIPT=" + script);
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    env_ = env;
    std::filesystem::remove(run_ / "tavlo" / "bridge.json");
    app_.emplace();
    ASSERT_TRUE(app_->start({TAVLO_EXE}, env, tmp_ / "tavlo.out", tmp_ / "tavlo.err"));
    auto address = BridgeAddress::wait_for(run_, 60s);
    ASSERT_TRUE(address) << output();
    bridge_ = *address;
  }

  void stop() {
    using namespace std::chrono_literals;
    ASSERT_TRUE(app_);
    const pid_t group = app_->pid();
    // A machine busy with other tests can take a while to let the web views' processes go.
    EXPECT_EQ(app_->terminate(90s), 0) << output();
    // WebKit's own processes end after the application and finish writing on the way out.
    EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 30s));
    app_.reset();
  }

  // The hub window's place, once it is mapped.
  std::optional<WindowState> hub_window() {
    XQuery xq(x_.display());
    if (!xq.ok()) return std::nullopt;
    const auto hubs = xq.titled("Tavlo");
    if (hubs.size() != 1 || !xq.state(hubs[0]).viewable) return std::nullopt;
    return xq.state(hubs[0]);
  }

  // The hub window's pixels on a grid, once it is mapped.
  std::vector<std::uint32_t> grid() {
    XQuery xq(x_.display());
    std::vector<std::uint32_t> px;
    const auto s = hub_window();
    if (!xq.ok() || !s) return px;
    for (int i = 1; i < 12; ++i)
      for (int j = 1; j < 12; ++j) px.push_back(xq.pixel(s->x + s->width * i / 12, s->y + s->height * j / 12));
    // Last, a point high in the main column (the strip above the banners), where every hub
    // page shows the page colour.
    px.push_back(xq.pixel(s->x + s->width * 3 / 4, s->y + 12));
    return px;
  }

  // The page has drawn (the page colour, not the empty view's) and holds still: the same
  // grid in two looks a moment apart.
  void wait_until_drawn() {
    using namespace std::chrono_literals;
    std::vector<std::uint32_t> last;
    const bool settled = eventually(
        [&] {
          auto now = grid();
          const bool still = !now.empty() && now.back() == page_background_ && now == last;
          last = std::move(now);
          if (!still) std::this_thread::sleep_for(600ms);
          return still;
        },
        60s);
    ASSERT_TRUE(settled) << "the hub page never settled\n" << output();
  }

  // Asks the core for a page until the window shows something else, then lets it settle. The
  // page hears the request only once its event stream is open.
  void open_page(const std::string& page) {
    using namespace std::chrono_literals;
    const auto before = grid();
    const bool moved = eventually(
        [&] {
          auto opened = bridge_.invoke("open_hub_at_page", core::json::Json{{"page", page}});
          if (!opened || (*opened)["status"] != "ok") return false;
          return eventually([&] { return grid() != before; }, 2s);
        },
        60s);
    ASSERT_TRUE(moved) << "the hub never showed " << page;
    wait_until_drawn();
  }

  void screenshot(const std::string& name) {
    const std::filesystem::path artefacts = TAVLO_HUB_ARTEFACTS;
    std::filesystem::create_directories(artefacts);
    EXPECT_EQ(x_.run({"import", "-window", "root", (artefacts / (name + ".png")).string()}), 0) << name;
  }

  // A command's value; a failed command fails the test.
  core::json::Json call(const std::string& command, const core::json::Json& args = core::json::Json::object(),
                        const std::string& window = "main") {
    auto reply = bridge_.invoke(command, args, window);
    EXPECT_TRUE(reply && (*reply)["status"] == "ok") << command << ": " << (reply ? reply->dump() : "no answer");
    return reply ? (*reply)["value"] : core::json::Json();
  }

  core::json::Json settings() { return call("get_settings"); }

  // Saves the settings with `changes` (an object of fields) written over them.
  void change_settings(const core::json::Json& changes) {
    core::json::Json settings = call("get_settings");
    // A read that failed is reported already; saving the changes alone would say a field is missing.
    if (!settings.is_object()) return;
    settings.update(changes);
    call("set_settings", core::json::Json{{"settings", settings}});
  }

  // A profile past its first run, whose hub opens on its pages; `changes` join that.
  void past_onboarding(core::json::Json changes = core::json::Json::object()) {
    changes["onboarding_completed"] = true;
    changes["language_chosen"] = true;
    change_settings(changes);
  }

 protected:
  Xvfb x_;
  const TempDir tmp_;
  const std::filesystem::path home_ = tmp_ / "home", run_ = tmp_ / "run";
  std::vector<std::string> extra_env_;
  std::uint32_t page_background_ = kPageBackground;
  std::optional<ChildProcess> app_;
  BridgeAddress bridge_;
  std::vector<std::string> env_;
};

}  // namespace tavlo::test::x11
