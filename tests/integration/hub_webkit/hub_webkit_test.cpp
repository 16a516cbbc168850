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

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
