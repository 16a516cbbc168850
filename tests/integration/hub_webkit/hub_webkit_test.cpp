// The hub as the desktop shows it: the real `tavlo` on Xvfb with a real keyring, its hub page
// in the WebKitGTK window. Onboarding in English and Spanish, then the settings page in both,
// each kept as a screenshot (artefacts/); and the page's local storage, where the hub keeps
// its collapsed sections, still there after a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/hub_webkit/hub_window.h"
#include "tests/support/bridge_traffic.h"
#include "tests/integration/x11/window_manager.h"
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
TEST(HubInWebKit, OnboardingAndSettingsInBothLanguagesAndStorageAcrossARestart) {
  HubWindow hub;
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
  ASSERT_NO_FATAL_FAILURE(hub.past_onboarding());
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

// The first-run language choice restarts the application while its windows call the core all
// the time: the old instance ends within a few seconds, and only then does the new one come
// up, so the screen never shows two hubs or two pills.
class HubRestart : public ::testing::Test {
 protected:
  // The relaunched instance is orphaned by the one that started it and becomes ours.
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  // An instance that a failed check left running goes with the test, not with the machine.
  void TearDown() override {
    for (pid_t pid : adopted_instances(TAVLO_EXE)) {
      if (pid <= 0) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(HubRestart, TheLanguageChoicesRestartUnderTrafficLeavesOneHubAndOnePill) {
  HubWindow hub;
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  const std::string old_token = hub.bridge().token;
  BridgeTraffic traffic(hub.bridge(), 8);
  ASSERT_TRUE(traffic.answered_at_least(50));
  EXPECT_EQ(hub.bridge().invoke_text("restart_app", Json{{"languageOverride", "spanish"}}), "ok null");

  auto windows_titled = [&](const char* title) { return XQuery(hub.x().display()).shown_titled(title).size(); };
  std::size_t most_hubs = 0, most_pills = 0;
  const bool ended = eventually(
      [&] {
        most_hubs = std::max(most_hubs, windows_titled("Tavlo"));
        most_pills = std::max(most_pills, windows_titled("KobuBar"));
        return !hub.process().running();
      },
      5s);
  traffic.stop();
  EXPECT_TRUE(ended) << "the old instance still runs\n" << hub.output();
  ASSERT_TRUE(eventually([&] {
    const auto address = BridgeAddress::wait_for(hub.runtime_dir(), 1s);
    return address && address->token != old_token;
  }, 60s)) << hub.output();
  const auto instances = adopted_instances(TAVLO_EXE);
  ASSERT_EQ(instances.size(), 1u) << hub.output();
  // The new instance shows its windows, one of each, in the language chosen.
  EXPECT_TRUE(eventually([&] {
    most_hubs = std::max(most_hubs, windows_titled("Tavlo"));
    most_pills = std::max(most_pills, windows_titled("KobuBar"));
    return windows_titled("Tavlo") == 1 && windows_titled("KobuBar") == 1;
  }, 60s));
  EXPECT_LE(most_hubs, 1u);
  EXPECT_LE(most_pills, 1u);
  const auto next = BridgeAddress::wait_for(hub.runtime_dir(), 5s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->invoke_text("get_language"), R"(ok "spanish")");
  // The onboarding page has drawn more than its background.
  EXPECT_TRUE(eventually([&] {
    const auto px = hub.grid();
    return std::any_of(px.begin(), px.end(), [](std::uint32_t p) { return p != HubWindow::kPageBackground; });
  }, 60s));
  ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  hub.screenshot("restarted-in-spanish");

  ASSERT_GT(instances[0], 0);
  ::kill(instances[0], SIGTERM);
  int status = 0;
  EXPECT_TRUE(eventually([&] { return ::waitpid(instances[0], &status, WNOHANG) == instances[0]; }, 90s));
  EXPECT_EQ(ChildProcess::exit_code(status), 0);
}

// Starting Tavlo again while it runs on the profile, from a terminal or a launcher, brings the
// running one's hub to the front, also when the user closed it or went to another window, and
// ends at once; it never runs a second instance beside the first.
TEST(HubInWebKit, StartingTavloAgainBringsTheRunningHubToTheFront) {
  HubWindow hub;
  WindowManager wm(hub.x());
  ASSERT_TRUE(wm.ready());
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  ASSERT_NO_FATAL_FAILURE(hub.past_onboarding());
  ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  XQuery xq(hub.x().display());
  const auto hubs = xq.titled("Tavlo");
  ASSERT_EQ(hubs.size(), 1u);
  const auto active = [&] {
    const auto named = xq.cardinals(xq.root(), "_NET_ACTIVE_WINDOW");
    return named.empty() ? 0u : named[0];
  };
  Child terminal;
  ASSERT_TRUE(terminal.start({"xterm", "-title", "elsewhere"}, hub.x().env(), false));

  for (const std::string way : {"another window in front", "the hub closed"}) {
    SCOPED_TRACE(way);
    if (way == "the hub closed") {
      xq.close(hubs[0]);  // its close button
      ASSERT_TRUE(eventually([&] { return xq.shown_titled("Tavlo").empty(); }, 30s)) << "the hub did not close";
    } else {
      ASSERT_TRUE(eventually([&] {
        hub.x().run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^elsewhere$", "windowactivate", "--sync"});
        return active() != 0 && active() != hubs[0];
      }, 30s)) << "the terminal never came to the front";
    }

    ChildProcess again;
    const auto out = hub.scratch() / "again.out", err = hub.scratch() / "again.err";
    ASSERT_TRUE(again.start({TAVLO_EXE}, hub.environment(), out, err));
    const auto ended = again.wait(60s);
    ASSERT_TRUE(ended) << "the second start still runs";
    EXPECT_EQ(ChildProcess::exit_code(*ended), 0) << read_text_file(err);
    EXPECT_EQ(read_text_file(out), "Tavlo is already running (process " + std::to_string(hub.process().pid()) +
                                       "); its hub is brought to the front.\n");
    EXPECT_TRUE(eventually([&] { return active() == hubs[0]; }, 30s)) << "the hub is not in front\n" << hub.output();
    EXPECT_EQ(xq.shown_titled("Tavlo").size(), 1u);
    EXPECT_EQ(xq.shown_titled("KobuBar").size(), 1u);
    EXPECT_TRUE(hub.process().running());
  }
  hub.screenshot("started-again-hub-in-front");
  terminal.stop();
  ASSERT_NO_FATAL_FAILURE(hub.stop());
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
