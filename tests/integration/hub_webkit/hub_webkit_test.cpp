// The hub as the desktop shows it: the real `tavlo` on Xvfb with a real keyring, its hub page
// in the WebKitGTK window. Onboarding in English and Spanish, then the settings page in both,
// each kept as a screenshot (artefacts/); and the page's local storage, where the hub keeps
// its collapsed sections, still there after a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/x11/x11_harness.h"
#include "tests/integration/x11/x11_query.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/private_keyring.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::json::Json;

constexpr const char* kCollapsedKey = "tavlo:banner-collapsed:probe";
// The dark theme's page colour, as X reads it.
constexpr uint32_t kPageBackground = 0x1E1E1E;

// One profile, started as often as the test asks, on one X server.
class Hub {
 public:
  Hub() {
    fs::create_directories(home_ / ".config");
    fs::create_directories(run_);
    fs::permissions(run_, fs::perms::owner_all);
  }

  Xvfb& x() { return x_; }
  const fs::path& home() const { return home_; }
  const BridgeAddress& bridge() const { return bridge_; }
  std::string output() const { return read_text_file(tmp_ / "tavlo.out") + read_text_file(tmp_ / "tavlo.err"); }

  void start(const std::string& language, const std::string& script = "") {
    ASSERT_TRUE(x_.ok()) << x_.error();
    std::vector<std::string> env;
    for (const auto& e : x_.env())
      if (e.rfind("HOME=", 0) != 0) env.push_back(e);
    const std::string closed = "http://127.0.0.1:9";
    for (const std::string& e :
         {"HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + run_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
          std::string("TAVLO_AUDIO_INPUT=simulated:tone=220,rate=16000"), "TAVLO_LANGUAGE_OVERRIDE=" + language,
          "https_proxy=" + closed, "HTTPS_PROXY=" + closed, "http_proxy=" + closed, std::string("NO_PROXY="),
          std::string("no_proxy=")})
      env.push_back(e);
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    if (!script.empty()) env.push_back("TAVLO_TEST_HUB_SCRIPT=" + script);
    fs::remove(run_ / "tavlo" / "bridge.json");
    app_.emplace();
    ASSERT_TRUE(app_->start({TAVLO_EXE}, env, tmp_ / "tavlo.out", tmp_ / "tavlo.err"));
    auto address = BridgeAddress::wait_for(run_, 60s);
    ASSERT_TRUE(address) << output();
    bridge_ = *address;
  }

  void stop() {
    ASSERT_TRUE(app_);
    const pid_t group = app_->pid();
    EXPECT_EQ(app_->terminate(30s), 0) << output();
    // WebKit's own processes end after the application and finish writing on the way out.
    EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 30s));
    app_.reset();
  }

  // The hub window's pixels on a grid, once it is mapped.
  std::vector<uint32_t> grid() {
    XQuery xq(x_.display());
    std::vector<uint32_t> px;
    if (!xq.ok()) return px;
    const auto hubs = xq.titled("Tavlo");
    if (hubs.size() != 1 || !xq.state(hubs[0]).viewable) return px;
    const auto s = xq.state(hubs[0]);
    for (int i = 1; i < 12; ++i)
      for (int j = 1; j < 12; ++j) px.push_back(xq.pixel(s.x + s.width * i / 12, s.y + s.height * j / 12));
    // Last, a point high in the main column (the strip above the banners), where every hub
    // page shows the dark page colour.
    px.push_back(xq.pixel(s.x + s.width * 3 / 4, s.y + 12));
    return px;
  }

  // The page has drawn (the dark page colour, not the empty view's) and holds still: the same
  // grid in two looks half a second apart.
  void wait_until_drawn() {
    std::vector<uint32_t> last;
    const bool settled = eventually(
        [&] {
          auto now = grid();
          const bool still = !now.empty() && now.back() == kPageBackground && now == last;
          last = std::move(now);
          if (!still) std::this_thread::sleep_for(500ms);
          return still;
        },
        60s);
    ASSERT_TRUE(settled) << "the hub page never settled\n" << output();
  }

  // Asks the core for a page until the window shows something else, then lets it settle. The
  // page hears the request only once its event stream is open.
  void open_page(const std::string& page) {
    const auto before = grid();
    const bool moved = eventually(
        [&] {
          auto opened = bridge_.invoke("open_hub_at_page", Json{{"page", page}});
          if (!opened || (*opened)["status"] != "ok") return false;
          return eventually([&] { return grid() != before; }, 2s);
        },
        60s);
    ASSERT_TRUE(moved) << "the hub never showed " << page;
    wait_until_drawn();
  }

  void screenshot(const std::string& name) {
    const fs::path artefacts = TAVLO_HUB_ARTEFACTS;
    fs::create_directories(artefacts);
    EXPECT_EQ(x_.run({"import", "-window", "root", (artefacts / (name + ".png")).string()}), 0) << name;
  }

  Json settings() {
    auto reply = bridge_.invoke("get_settings");
    EXPECT_TRUE(reply && (*reply)["status"] == "ok");
    return reply ? (*reply)["value"] : Json();
  }

  void save(const Json& settings) {
    auto reply = bridge_.invoke("set_settings", Json{{"settings", settings}});
    ASSERT_TRUE(reply && (*reply)["status"] == "ok") << (reply ? reply->dump() : "no answer");
  }

 private:
  Xvfb x_;
  const TempDir tmp_;
  const fs::path home_ = tmp_ / "home", run_ = tmp_ / "run";
  std::optional<ChildProcess> app_;
  BridgeAddress bridge_;
};

TEST(HubInWebKit, OnboardingAndSettingsInBothLanguagesAndStorageAcrossARestart) {
  Hub hub;
  // The first run collapses a section the way the hub stores it.
  const std::string collapse = std::string("localStorage.setItem('") + kCollapsedKey + "', '1');";
  ASSERT_NO_FATAL_FAILURE(hub.start("en", collapse));
  ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  hub.screenshot("onboarding-english");
  // The web view's data folder is the user's alone.
  const fs::path web_data = hub.home() / "Library/Application Support/Tavlo/webview";
  EXPECT_EQ(fs::status(web_data).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(hub.stop());

  ASSERT_NO_FATAL_FAILURE(hub.start("es"));
  ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  hub.screenshot("onboarding-spanish");
  Json done = hub.settings();
  done["onboarding_completed"] = true;
  done["language_chosen"] = true;
  ASSERT_NO_FATAL_FAILURE(hub.save(done));
  ASSERT_NO_FATAL_FAILURE(hub.stop());

  for (const std::string language : {"es", "en"}) {
    ASSERT_NO_FATAL_FAILURE(hub.start(language));
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    ASSERT_NO_FATAL_FAILURE(hub.open_page("settings"));
    hub.screenshot(language == "es" ? "settings-spanish" : "settings-english");
    ASSERT_NO_FATAL_FAILURE(hub.stop());
  }

  // After three restarts the page still holds the collapsed flag: it hands it back through
  // the bridge, into the profile name.
  const std::string report = std::string(
      "(async () => {"
      "  const b = window.__TAVLO__;"
      "  const h = {'Content-Type': 'application/json', 'X-Tavlo-Token': b.token, 'X-Tavlo-Window': b.label};"
      "  const call = (c, a) => fetch(b.base + '/invoke/' + c, {method: 'POST', headers: h, body: JSON.stringify(a)})"
      "      .then((r) => r.json());"
      "  const s = (await call('get_settings', {})).value;"
      "  s.display_name = 'collapsed:' + localStorage.getItem('") + kCollapsedKey + "');"
      "  await call('set_settings', {settings: s});"
      "})();";
  ASSERT_NO_FATAL_FAILURE(hub.start("en", report));
  EXPECT_TRUE(eventually([&] { return hub.settings()["display_name"] == "collapsed:1"; }, 60s))
      << hub.settings().dump() << "\n" << hub.output();
  ASSERT_NO_FATAL_FAILURE(hub.stop());
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) {
  return tavlo::test::keyring::run_with_private_keyring(argc, argv, [](int c, char** v) {
    ::testing::InitGoogleTest(&c, v);
    return RUN_ALL_TESTS();
  });
}
