// The cloud page with its answer history, the insights page and the commands reference as the
// desktop shows them: the real `tavlo` on Xvfb with a real keyring, a loopback cloud provider
// and seeded statistics, each page in the WebKitGTK window in English and Spanish, kept as
// screenshots (artefacts/) for a person to look at.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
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
#include "tests/support/cloud_provider_server.h"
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

// Brings the answer history, at the bottom of the cloud page, into view whenever it is there.
constexpr const char* kScrollToHistory =
    "setInterval(() => { const h = document.querySelector('[data-testid=\"cloud-history\"]');"
    " if (h) h.scrollIntoView({block: 'end'}); }, 300);";

// Brings the insights page's average time saved, with its foot, into view whenever it is there.
constexpr const char* kScrollToAverage =
    "setInterval(() => { const f = document.querySelectorAll('[data-testid=\"stat-foot\"]')[3];"
    " if (f) f.scrollIntoView({block: 'center'}); }, 300);";

using Hub = HubWindow;

// Dictations of the last days as an older version left them: a plain statistics store, read
// at start and kept encrypted from then on.
void seed_statistics(const fs::path& home) {
  const fs::path data = home / "Library/Application Support/Tavlo";
  fs::create_directories(data);
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
  Json sessions = Json::array();
  const std::pair<std::uint64_t, std::uint32_t> days[] = {{60, 6000}, {120, 1345}, {2 * 86400, 3000}, {9 * 86400, 2000},
                                                         {20 * 86400, 4100}, {33 * 86400, 900}};
  for (const auto& [ago, words] : days)
    sessions.push_back(Json{{"ts_unix", now - ago}, {"words", words}, {"duration_ms", words * 400}, {"chars", words * 5},
                            {"text", "seeded dictation"}});
  std::ofstream(data / "stats.json") << Json{{"sessions", sessions}, {"lifetime_emails_drafted", 3},
                                             {"lifetime_snippets_expanded", 12}}
                                            .dump(2);
}

TEST(CloudPagesInWebKit, TheFourPagesInBothLanguages) {
  CloudProviderServer provider;
  provider.reply_with(CloudProviderServer::Reply::json(
      200, R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Lunch is at noon in the big meeting room, and the team orders from the Thai place on the corner."}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":412,"candidatesTokenCount":23},"modelVersion":"gemini-flash-lite-latest"})"));
  Hub hub(provider.env());
  seed_statistics(hub.home());

  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  hub.past_onboarding();
  hub.call("set_cloud_key", Json{{"provider", "gemini"}, {"key", "AIza-test-key-wxyz"}});
  hub.call("send_cloud_quick_entry", Json{{"instruction", "When is lunch today?"}, {"memory", nullptr}}, "kobu_bar");
  ASSERT_TRUE(eventually([&] { return hub.call("get_cloud_history", Json{{"limit", 50}}).size() == 1; }, 60s))
      << hub.output();
  hub.call("set_cloud_history_tag", Json{{"id", 0}, {"tag", "office"}});
  ASSERT_NO_FATAL_FAILURE(hub.stop());

  for (const std::string language : {"en", "es"}) {
    const std::string suffix = language == "es" ? "-spanish" : "-english";
    ASSERT_NO_FATAL_FAILURE(hub.start(language));
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    for (const std::string page : {"cloud", "insights", "commands"}) {
      ASSERT_NO_FATAL_FAILURE(hub.open_page(page));
      hub.screenshot(page + suffix);
    }
    // The page read the key's status through the keyring: only the hint is there to show.
    EXPECT_EQ(hub.call("cloud_key_status", Json{{"provider", "gemini"}}),
              (Json{{"has_key", true}, {"hint", "\u2026wxyz"}}));
    ASSERT_NO_FATAL_FAILURE(hub.stop());

    ASSERT_NO_FATAL_FAILURE(hub.start(language, std::string(kScrollToHistory) + kScrollToAverage));
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    ASSERT_NO_FATAL_FAILURE(hub.open_page("cloud"));
    hub.screenshot("cloud-history" + suffix);
    ASSERT_NO_FATAL_FAILURE(hub.open_page("insights"));
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    hub.screenshot("insights-average" + suffix);
    ASSERT_NO_FATAL_FAILURE(hub.stop());
  }
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
