// The documents page (both tabs) and the recordings page in the real WebKitGTK hub of the real
// `tavlo` on Xvfb with a real keyring, in English and in Spanish, kept as screenshots in
// artefacts/ for a person to look at. The library is filled the way a user fills it: a PDF
// picked in the desktop's own open dialog, a typed template and a recording from the simulated
// microphone.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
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

constexpr uint32_t kPageBackground = 0x1E1E1E;

// Two pages: a landscape one with a blue band and a portrait one.
constexpr std::string_view kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R 5 0 R]/Count 2>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 842 595]/Contents 4 0 R>>endobj\n"
    "4 0 obj<</Length 42>>stream\n0.2 0.4 0.9 rg 0 400 842 195 re f 0 0 0 rg\nendstream endobj\n"
    "5 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

// The voice tips start collapsed, so that the small window shows the cards; and the second
// time the documents page is shown, the hub switches it to its templates tab, as a click on
// the tab would.
constexpr const char* kTemplatesOnSecondVisit =
    "(() => {"
    "  localStorage.setItem('tavlo:banner-collapsed:documents-voice-tip', '1');"
    "  localStorage.setItem('tavlo:banner-collapsed:recordings-voice-tip', '1');"
    "  let visits = 0, shown = false;"
    "  new MutationObserver(() => {"
    "    const page = document.querySelector('[data-testid=\"documents-page\"]');"
    "    if (page && !shown) {"
    "      shown = true;"
    "      if (++visits === 2) setTimeout(() => document.querySelector('[role=radio][data-value=templates]')?.click(), 50);"
    "    }"
    "    if (!page) shown = false;"
    "  }).observe(document, {subtree: true, childList: true});"
    "})();";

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

  void start(const std::string& language) {
    ASSERT_TRUE(x_.ok()) << x_.error();
    std::vector<std::string> env;
    for (const auto& e : x_.env())
      if (e.rfind("HOME=", 0) != 0) env.push_back(e);
    const std::string closed = "http://127.0.0.1:9";
    for (const std::string& e :
         {"HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + run_.string(), "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
          std::string("TAVLO_AUDIO_INPUT=simulated:tone=220,rate=16000"), "TAVLO_LANGUAGE_OVERRIDE=" + language,
          std::string("TAVLO_TEST_HUB_SCRIPT=") + kTemplatesOnSecondVisit, "https_proxy=" + closed,
          "HTTPS_PROXY=" + closed, "http_proxy=" + closed, std::string("NO_PROXY="), std::string("no_proxy=")})
      env.push_back(e);
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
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

  Json call(const std::string& command, const Json& args = Json::object()) {
    auto reply = bridge_.invoke(command, args);
    EXPECT_TRUE(reply && (*reply)["status"] == "ok") << command << ": " << (reply ? reply->dump() : "no answer");
    return reply ? (*reply)["value"] : Json();
  }

  // Picks `path` in the desktop's open dialog that `command` shows.
  void add_through_open_dialog(const std::string& command, const fs::path& path) {
    auto added = std::async(std::launch::async, [&] { return bridge_.invoke_text(command, Json::object(), "main"); });
    const auto shown = [&] { return x_.run({"xdotool", "search", "--onlyvisible", "--name", "^Open File$"}) == 0; };
    ASSERT_TRUE(eventually(shown, 30s)) << "no open dialog\n" << output();
    ASSERT_EQ(x_.run({"xdotool", "search", "--onlyvisible", "--name", "^Open File$", "windowfocus"}), 0);
    ASSERT_EQ(x_.run({"xdotool", "key", "--clearmodifiers", "ctrl+l"}), 0);
    ASSERT_EQ(x_.run({"xdotool", "type", "--delay", "20", path.string()}), 0);
    EXPECT_TRUE(eventually([&] {
      if (added.wait_for(0s) == std::future_status::ready) return true;
      (void)x_.run({"xdotool", "key", "Return"});
      return added.wait_for(1s) == std::future_status::ready;
    }, 30s)) << "the dialog did not take the path";
    if (added.wait_for(0s) != std::future_status::ready) (void)x_.run({"xdotool", "key", "Escape"});
    const std::string reply = added.get();
    EXPECT_NE(reply.find(R"("outcome":"Success")"), std::string::npos) << reply;
  }

 private:
  Xvfb x_;
  const TempDir tmp_;
  const fs::path home_ = tmp_ / "home", run_ = tmp_ / "run";
  std::optional<ChildProcess> app_;
  BridgeAddress bridge_;
};

TEST(FilesPagesInWebKit, DocumentsTemplatesAndRecordingsInBothLanguages) {
  Hub hub;
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  Json done = hub.call("get_settings");
  done["onboarding_completed"] = true;
  done["language_chosen"] = true;
  hub.call("set_settings", Json{{"settings", done}});

  const fs::path pdf = hub.home() / "Papers" / "Lease.pdf";
  fs::create_directories(pdf.parent_path());
  std::ofstream(pdf, std::ios::binary) << kPdf;
  ASSERT_NO_FATAL_FAILURE(hub.add_through_open_dialog("add_document", pdf));
  hub.call("add_template_from_text", Json{{"name", "Invoice"}, {"content", "Dear {{client}}, your invoice of {{date}} is {{amount}}."}});
  hub.call("add_template_from_text", Json{{"name", "Note"}, {"content", "A note without fields."}});
  EXPECT_EQ(hub.call("start_recording"), true);
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(hub.call("stop_recording").is_object());
  ASSERT_NO_FATAL_FAILURE(hub.stop());

  for (const std::string language : {"en", "es"}) {
    const std::string suffix = language == "es" ? "-spanish" : "-english";
    ASSERT_NO_FATAL_FAILURE(hub.start(language));
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    ASSERT_NO_FATAL_FAILURE(hub.open_page("documents"));
    // The thumbnail is drawn after the cards: the page settles once more when it arrives.
    std::this_thread::sleep_for(1500ms);
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    hub.screenshot("documents" + suffix);
    ASSERT_NO_FATAL_FAILURE(hub.open_page("recordings"));
    hub.screenshot("recordings" + suffix);
    ASSERT_NO_FATAL_FAILURE(hub.open_page("documents"));
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    hub.screenshot("templates" + suffix);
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
