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

// The dark theme's page colour, as X reads it.
constexpr uint32_t kPageBackground = 0x1E1E1E;

// Brings the answer history, at the bottom of the cloud page, into view whenever it is there.
constexpr const char* kScrollToHistory =
    "setInterval(() => { const h = document.querySelector('[data-testid=\"cloud-history\"]');"
    " if (h) h.scrollIntoView({block: 'end'}); }, 300);";

class Hub {
 public:
  explicit Hub(std::vector<std::string> extra_env) : extra_env_(std::move(extra_env)) {
    fs::create_directories(home_ / ".config");
    fs::create_directories(run_);
    fs::permissions(run_, fs::perms::owner_all);
  }

  const fs::path& home() const { return home_; }
  const BridgeAddress& bridge() const { return bridge_; }
  std::string output() const { return read_text_file(tmp_ / "tavlo.out") + read_text_file(tmp_ / "tavlo.err"); }

  void start(const std::string& language, const std::string& script = "") {
    ASSERT_TRUE(x_.ok()) << x_.error();
    std::vector<std::string> env;
    for (const auto& e : x_.env())
      if (e.rfind("HOME=", 0) != 0) env.push_back(e);
    // Nothing leaves the machine: every proxy is a closed port, except for the loopback provider.
    const std::string closed = "http://127.0.0.1:9";
    for (const std::string& e :
         {"HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + run_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
          std::string("TAVLO_AUDIO_INPUT=simulated:tone=220,rate=16000"), "TAVLO_LANGUAGE_OVERRIDE=" + language,
          "https_proxy=" + closed, "HTTPS_PROXY=" + closed, "http_proxy=" + closed, std::string("NO_PROXY=127.0.0.1"),
          std::string("no_proxy=127.0.0.1")})
      env.push_back(e);
    for (const auto& e : extra_env_) env.push_back(e);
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
    EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 30s));
    app_.reset();
  }

  std::vector<uint32_t> grid() {
    XQuery xq(x_.display());
    std::vector<uint32_t> px;
    if (!xq.ok()) return px;
    const auto hubs = xq.titled("Tavlo");
    if (hubs.size() != 1 || !xq.state(hubs[0]).viewable) return px;
    const auto s = xq.state(hubs[0]);
    for (int i = 1; i < 12; ++i)
      for (int j = 1; j < 12; ++j) px.push_back(xq.pixel(s.x + s.width * i / 12, s.y + s.height * j / 12));
    px.push_back(xq.pixel(s.x + s.width * 3 / 4, s.y + 12));
    return px;
  }

  void wait_until_drawn() {
    std::vector<uint32_t> last;
    const bool settled = eventually(
        [&] {
          auto now = grid();
          const bool still = !now.empty() && now.back() == kPageBackground && now == last;
          last = std::move(now);
          if (!still) std::this_thread::sleep_for(700ms);
          return still;
        },
        60s);
    ASSERT_TRUE(settled) << "the hub page never settled\n" << output();
  }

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

  Json invoke(const std::string& command, const Json& args = Json::object(), const std::string& window = "main") {
    auto c = bridge_.client();
    auto reply = c.Post("/invoke/" + command, bridge_.headers(window), args.dump(), "application/json");
    EXPECT_TRUE(reply) << command;
    if (!reply) return Json();
    auto body = core::json::parse(reply->body);
    EXPECT_TRUE(body && (*body)["status"] == "ok") << command << ": " << reply->body;
    return body ? (*body)["value"] : Json();
  }

 private:
  Xvfb x_;
  const TempDir tmp_;
  const fs::path home_ = tmp_ / "home", run_ = tmp_ / "run";
  std::vector<std::string> extra_env_;
  std::optional<ChildProcess> app_;
  BridgeAddress bridge_;
};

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
  Json settings = hub.invoke("get_settings");
  settings["onboarding_completed"] = true;
  settings["language_chosen"] = true;
  hub.invoke("set_settings", Json{{"settings", settings}});
  hub.invoke("set_cloud_key", Json{{"provider", "gemini"}, {"key", "AIza-test-key-wxyz"}});
  hub.invoke("send_cloud_quick_entry", Json{{"instruction", "When is lunch today?"}, {"memory", nullptr}}, "kobu_bar");
  ASSERT_TRUE(eventually([&] { return hub.invoke("get_cloud_history", Json{{"limit", 50}}).size() == 1; }, 60s))
      << hub.output();
  hub.invoke("set_cloud_history_tag", Json{{"id", 0}, {"tag", "office"}});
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
    EXPECT_EQ(hub.invoke("cloud_key_status", Json{{"provider", "gemini"}}),
              (Json{{"has_key", true}, {"hint", "\u2026wxyz"}}));
    ASSERT_NO_FATAL_FAILURE(hub.stop());

    ASSERT_NO_FATAL_FAILURE(hub.start(language, kScrollToHistory));
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    ASSERT_NO_FATAL_FAILURE(hub.open_page("cloud"));
    hub.screenshot("cloud-history" + suffix);
    ASSERT_NO_FATAL_FAILURE(hub.stop());
  }
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) {
  return tavlo::test::keyring::run_with_private_keyring(argc, argv, [](int c, char** v) {
    ::testing::InitGoogleTest(&c, v);
    return RUN_ALL_TESTS();
  });
}
