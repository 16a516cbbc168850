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
#include <fstream>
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
#include "tests/support/held_thread.h"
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
// ends at once; it never runs a second instance beside the first. It says so only once the
// running one has taken the request: a stopped instance never takes it. Beside one whose quit
// an import holds, it waits for that one to end and then starts itself.
TEST(HubInWebKit, StartingTavloAgainBringsTheRunningHubToTheFrontOrStartsOnceAQuitHasEnded) {
  const TempDir picks;
  const fs::path dialogs = picks.path() / "dialogs", picked = picks.path() / "Scan.pdf";
  fs::create_directories(dialogs);
  HubWindow hub({"TAVLO_TEST_DIALOG_FOLDER=" + dialogs.string()});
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
  const pid_t first = hub.process().pid();
  ASSERT_GT(first, 0);
  const std::string first_pid = std::to_string(first);

  // Another start, its output and status once it has ended within `bound`.
  struct Again {
    ChildProcess process;
    fs::path out, err;
    std::string output() const { return read_text_file(out); }
    std::string errors() const { return read_text_file(err); }
  };
  int starts = 0;
  const auto start_again = [&](Again& again) {
    ++starts;
    again.out = hub.scratch() / ("again" + std::to_string(starts) + ".out");
    again.err = hub.scratch() / ("again" + std::to_string(starts) + ".err");
    ASSERT_TRUE(again.process.start({TAVLO_EXE}, hub.environment(), again.out, again.err));
  };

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

    Again again;
    ASSERT_NO_FATAL_FAILURE(start_again(again));
    const auto ended = again.process.wait(60s);
    ASSERT_TRUE(ended) << "the second start still runs";
    EXPECT_EQ(ChildProcess::exit_code(*ended), 0) << again.errors();
    EXPECT_EQ(again.output(), "Tavlo is already running (process " + first_pid + "); its hub is brought to the front.\n");
    EXPECT_TRUE(eventually([&] { return active() == hubs[0]; }, 30s)) << "the hub is not in front\n" << hub.output();
    EXPECT_EQ(xq.shown_titled("Tavlo").size(), 1u);
    EXPECT_EQ(xq.shown_titled("KobuBar").size(), 1u);
    EXPECT_TRUE(hub.process().running());
  }
  hub.screenshot("started-again-hub-in-front");

  {
    SCOPED_TRACE("the running instance stopped");
    ::kill(first, SIGSTOP);
    Again again;
    ASSERT_NO_FATAL_FAILURE(start_again(again));
    const auto ended = again.process.wait(60s);
    ::kill(first, SIGCONT);
    ASSERT_TRUE(ended) << "the start still waits for a stopped instance";
    EXPECT_EQ(ChildProcess::exit_code(*ended), 1);
    EXPECT_EQ(again.output(), "") << "a request nobody took was reported as done";
    EXPECT_NE(again.errors().find("[kobu] Tavlo is already running on this data folder (process " + first_pid +
                                  ") but does not answer; not starting beside it"),
              std::string::npos)
        << again.errors();
    EXPECT_TRUE(hub.process().running());
  }

  // The user quits while a large document is still being imported, and starts Tavlo again at
  // once. The thread doing the import is held where it is until the quit has found it under
  // way, so that the quit lasts as long as a slow import's would on any machine; the file is
  // large enough to be caught while it is read, and small enough to be imported within the
  // quit's time once let go, also in a sanitizer's build.
  constexpr unsigned kMebibytes = 32;
  {
    std::ofstream(picked, std::ios::binary) << "%PDF-1.4\n" << std::string(std::size_t{kMebibytes} << 20, 'x');
    std::ofstream(dialogs / "answers") << picked.string() << "\n";
  }
  const ThreadIoSince io(first);
  std::string imported;
  std::thread importer([&] { imported = hub.bridge().invoke_text("add_document", core::json::Json::object(), "main", 120s); });
  // The import's thread is the one reading the picked file: no other reads a mebibyte.
  const pid_t reading = io.thread_that_read(1u << 20, 60s);
  std::optional<HeldThread> held;
  if (reading != 0) held.emplace(reading);
  const bool under_way = held && held->held() && io.written_by(reading) < (std::uint64_t{kMebibytes} << 20);
  EXPECT_TRUE(under_way) << "the import could not be held before it ended: " << (held ? held->error() : "no thread read the file");
  ::kill(first, SIGTERM);
  const fs::path lock_file = hub.home() / "Library/Application Support/Tavlo/instance.lock";
  const bool quitting = under_way && eventually([&] { return read_text_file(lock_file) == first_pid + " quitting\n"; }, 30s);
  EXPECT_TRUE(quitting) << read_text_file(lock_file);
  Again after;
  if (quitting) {
    start_again(after);
    EXPECT_TRUE(eventually([&] {
      return after.output() == "Tavlo is quitting on this data folder (process " + first_pid +
                                   "); this start waits for it to end.\n";
    }, 30s)) << after.output() << after.errors();
    // Said once the time a quit gives the commands that are no import is up.
    EXPECT_TRUE(eventually([&] {
      return hub.output().find("[kobu] an import is under way at quit; finishing it before quitting\n") != std::string::npos;
    }, 30s)) << hub.output();
    EXPECT_TRUE(after.process.running()) << "the start did not wait\n" << after.errors();
  }
  if (held) held->let_go();
  importer.join();
  const auto first_ended = hub.process().wait(60s);
  ASSERT_TRUE(first_ended) << hub.output();
  EXPECT_EQ(ChildProcess::exit_code(*first_ended), 0) << hub.output();
  ASSERT_TRUE(quitting);
  EXPECT_EQ(imported.rfind(R"(ok {"outcome":"Success","value":{"id":0,"name":"Scan")", 0), 0u) << imported << "\n" << hub.output();

  // The start goes on once the quit has ended: its own hub, one of each window, and the document
  // the old instance acknowledged.
  EXPECT_TRUE(eventually([&] { return after.output().find("Tavlo is running. Hub: ") != std::string::npos; }, 60s))
      << after.output() << after.errors();
  const auto next = BridgeAddress::wait_for(hub.runtime_dir(), 60s);
  ASSERT_TRUE(next);
  EXPECT_NE(next->token, hub.bridge().token);
  EXPECT_NE(next->invoke_text("get_documents").find(R"("name":"Scan")"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return xq.shown_titled("Tavlo").size() == 1 && xq.shown_titled("KobuBar").size() == 1; }, 60s))
      << after.errors();
  EXPECT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  hub.screenshot("started-once-the-quit-ended");
  EXPECT_EQ(after.process.terminate(90s), 0) << after.errors();
  const pid_t group = after.process.pid();
  EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 30s));
  terminal.stop();
  ASSERT_NO_FATAL_FAILURE(hub.stop());
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
