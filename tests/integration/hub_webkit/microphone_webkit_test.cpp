// The microphone's buttons on a machine without an input device, in the real WebKitGTK window
// of the real `tavlo` on Xvfb (whose XTEST and RECORD make Accessibility granted) with a real
// keyring, in English and Spanish: onboarding's microphone row and the settings page's line
// open the sound settings, and with no program for them on PATH they say what to install.
// Each state is kept as a screenshot (artefacts/).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/json/json.h"
#include "tests/integration/hub_webkit/hub_window.h"
#include "tests/support/eventually.h"
#include "tests/support/private_keyring.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test::x11 {
namespace {

using namespace std::chrono_literals;
using core::json::Json;

// Presses each microphone button once as it appears (onboarding's row, the settings page's
// line, brought into view first), as the user would.
constexpr const char* kPressMicrophoneButtons = R"js(
(() => {
  const pressed = new WeakSet();
  setInterval(() => {
    const buttons = document.querySelectorAll(
      '[data-permission-row="microphone"] button, [data-permission="microphone"] button');
    for (const b of buttons) {
      if (pressed.has(b) || b.disabled) continue;
      pressed.add(b);
      b.scrollIntoView({ block: "center" });
      b.click();
    }
  }, 300);
})();
)js";

constexpr const char* kCouldNotOpen = "[kobu] couldn't open sound settings: ";

class Hub : public HubWindow {
 public:
  using HubWindow::HubWindow;
  // Waits until the page pressed a microphone button and the core refused (the log starts
  // anew with each start), then lets the failure's text show.
  void wait_for_refusal() {
    ASSERT_TRUE(eventually([&] { return output().find(kCouldNotOpen) != std::string::npos; }, 60s)) << output();
    std::this_thread::sleep_for(1500ms);
  }
};

TEST(MicrophoneInWebKit, ItsButtonsSayWhatToInstallWithoutSoundSettings) {
  const TempDir no_programs;
  Hub hub({"TAVLO_AUDIO_INPUT=simulated:device=0", "PATH=" + no_programs.path().string()});
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  ASSERT_NO_FATAL_FAILURE(hub.change_settings(Json{{"language_chosen", true}}));
  ASSERT_NO_FATAL_FAILURE(hub.stop());

  for (const std::string language : {"en", "es"}) {
    ASSERT_NO_FATAL_FAILURE(hub.start(language, kPressMicrophoneButtons));
    EXPECT_EQ(hub.call("get_status"), (Json{{"accessibility", true}, {"microphone", false}}));
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    ASSERT_NO_FATAL_FAILURE(hub.wait_for_refusal());
    hub.screenshot(language == "es" ? "onboarding-no-microphone-spanish" : "onboarding-no-microphone-english");
    if (language == "es") {
      ASSERT_NO_FATAL_FAILURE(hub.change_settings(Json{{"onboarding_completed", true}}));
    }
    ASSERT_NO_FATAL_FAILURE(hub.stop());
  }

  for (const std::string language : {"en", "es"}) {
    ASSERT_NO_FATAL_FAILURE(hub.start(language, kPressMicrophoneButtons));
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    ASSERT_NO_FATAL_FAILURE(hub.open_page("settings"));
    ASSERT_NO_FATAL_FAILURE(hub.wait_for_refusal());
    hub.screenshot(language == "es" ? "settings-no-microphone-spanish" : "settings-no-microphone-english");
    ASSERT_NO_FATAL_FAILURE(hub.stop());
  }
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
