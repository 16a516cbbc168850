// The tasks, reminders and home pages as the desktop shows them: the real `tavlo` on Xvfb with a
// real keyring, the hub in its WebKitGTK window, in English and Spanish, each kept as a
// screenshot (artefacts/). And the browser clipboard the history's copy button uses: the
// page's loopback origin is a secure context in WebKitGTK, and a write made on a real click
// (XTEST through xdotool) succeeds.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/hub_webkit/hub_window.h"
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


using Desktop = HubWindow;

// Tomorrow at 09:00 local time.
std::int64_t tomorrow_at_nine() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday += 1;
  local.tm_hour = 9;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

// A short history written as a legacy plain stats file, which the first start reads and seals:
// two dictations today, one yesterday, one a week ago.
void seed_history(const fs::path& home) {
  const fs::path data = home / "Library/Application Support/Tavlo";
  fs::create_directories(data);
  const std::int64_t now = std::time(nullptr);
  std::time_t t = now;
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::int64_t midnight = std::mktime(&local);
  struct Row {
    std::int64_t ts;
    const char* text;
    const char* app;
    const char* tag;
  };
  const Row rows[] = {
      {midnight - 7 * 86'400 + 36'000, "Notes for the design review: keep the sidebar, drop the second toolbar.", "com.apple.Notes", nullptr},
      {midnight - 3'600, "Remind Marta that the invoices go out on Friday.", "com.apple.mail", "work"},
      {std::max(midnight + 60, now - 1'800), "Can we move the stand-up to ten tomorrow? The train is late again.", "com.tinyspeck.slackmacgap", nullptr},
      {std::max(midnight + 120, now - 60), "Dear team, thanks for the quick turnaround on the quarterly report.", "com.apple.mail", "work"},
  };
  Json sessions = Json::array();
  for (const Row& r : rows) {
    const std::string text = r.text;
    Json s{{"ts_unix", r.ts}, {"words", 12}, {"duration_ms", 4000}, {"chars", text.size()}, {"text", text}, {"app", r.app}, {"clip", false}};
    s["tag"] = r.tag ? Json(r.tag) : Json(nullptr);
    sessions.push_back(s);
  }
  std::ofstream(data / "stats.json") << Json{{"sessions", sessions}}.dump();
  fs::permissions(data / "stats.json", fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PagesInWebKit, TasksRemindersAndHomeInBothLanguages) {
  Desktop d;
  seed_history(d.home());
  ASSERT_NO_FATAL_FAILURE(d.start("en"));
  ASSERT_EQ(d.call("get_history", Json{{"limit", 10}}).size(), 4u) << d.output();
  d.past_onboarding(Json{{"display_name", "Ana"}});
  for (const char* text : {"Call the bank about the card", "Draft the quarterly report", "Book the train to Lyon", "Water the plants"})
    d.call("add_task", Json{{"text", text}});
  d.call("set_task_due", Json{{"id", 0}, {"dueTs", tomorrow_at_nine()}});
  d.call("set_task_done", Json{{"id", 3}, {"done", true}});
  d.call("add_task", Json{{"text", "Stand-up notes"}});
  d.call("set_task_due", Json{{"id", 4}, {"dueTs", tomorrow_at_nine() + 3600}});
  d.call("set_task_recurrence", Json{{"id", 4}, {"recurrence", "weekly"}});
  ASSERT_NO_FATAL_FAILURE(d.stop());

  for (const std::string language : {"es", "en"}) {
    const std::string suffix = language == "es" ? "spanish" : "english";
    ASSERT_NO_FATAL_FAILURE(d.start(language));
    ASSERT_NO_FATAL_FAILURE(d.wait_until_drawn());
    ASSERT_NO_FATAL_FAILURE(d.open_page("tasks"));
    d.screenshot("tasks-" + suffix);
    ASSERT_NO_FATAL_FAILURE(d.open_page("reminders"));
    d.screenshot("reminders-" + suffix);
    ASSERT_NO_FATAL_FAILURE(d.open_page("home"));
    d.screenshot("home-" + suffix);
    ASSERT_NO_FATAL_FAILURE(d.stop());
  }
}

TEST(PagesInWebKit, TheLoopbackOriginIsSecureAndAClickMayWriteTheClipboard) {
  Desktop d;
  // On the first click anywhere in the page, write the clipboard the way the copy button does
  // and hand the outcome back through the bridge, into the profile name.
  const std::string probe =
      "document.addEventListener('click', () => {"
      "  const b = window.__TAVLO__;"
      "  const h = {'Content-Type': 'application/json', 'X-Tavlo-Token': b.token, 'X-Tavlo-Window': b.label};"
      "  const call = (c, a) => fetch(b.base + '/invoke/' + c, {method: 'POST', headers: h, body: JSON.stringify(a)})"
      "      .then((r) => r.json());"
      "  const report = async (what) => {"
      "    const s = (await call('get_settings', {})).value;"
      "    s.display_name = 'secure:' + window.isSecureContext + ' ' + what;"
      "    await call('set_settings', {settings: s});"
      "  };"
      "  if (!navigator.clipboard) { report('no clipboard'); return; }"
      "  navigator.clipboard.writeText('probe').then(() => report('written'), (e) => report('refused ' + e.name));"
      "}, {once: true});";
  ASSERT_NO_FATAL_FAILURE(d.start("en"));
  d.past_onboarding();
  ASSERT_NO_FATAL_FAILURE(d.stop());

  ASSERT_NO_FATAL_FAILURE(d.start("en", probe));
  ASSERT_NO_FATAL_FAILURE(d.wait_until_drawn());
  auto w = d.hub_window();
  ASSERT_TRUE(w);
  // A point on the page's greeting, clear of the sidebar and of the window's drag strip.
  const int x = w->x + w->width * 3 / 5, y = w->y + 90;
  EXPECT_EQ(d.x().run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  EXPECT_TRUE(eventually([&] { return d.call("get_settings")["display_name"] == "secure:true written"; }, 30s))
      << d.call("get_settings").dump() << "\n" << d.output();
  ASSERT_NO_FATAL_FAILURE(d.stop());
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
