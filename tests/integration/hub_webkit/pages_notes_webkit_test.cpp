// The notes, dictionary, snippets and mail pages in the real WebKitGTK hub window of the real
// `tavlo` on a private X server with a real keyring, in English and Spanish, each kept as a
// screenshot (artefacts/) for a person to look at; the notes editor opened in the window; and
// the window's page counting as a secure context with the clipboard the pages copy through.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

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

// The dark theme's page colour, as X reads it.
constexpr uint32_t kPageBackground = 0x1E1E1E;

// Added to the hub's page: it tells through the profile name whether the page is a secure
// context with a clipboard, and opens the note card the profile name asks for
// (a real click on the card, as the page's own handler receives it).
constexpr const char* kPageScript = R"JS(
(() => {
  const b = window.__TAVLO__;
  const h = {'Content-Type': 'application/json', 'X-Tavlo-Token': b.token, 'X-Tavlo-Window': b.label};
  const call = (c, a) => fetch(b.base + '/invoke/' + c, {method: 'POST', headers: h, body: JSON.stringify(a)})
      .then((r) => r.json());
  const rename = async (name) => {
    const s = (await call('get_settings', {})).value;
    s.display_name = name;
    await call('set_settings', {settings: s});
  };
  const clip = navigator.clipboard && typeof navigator.clipboard.writeText === 'function';
  rename('secure:' + window.isSecureContext + ' clipboard:' + clip);
  setInterval(async () => {
    const s = (await call('get_settings', {})).value;
    if (!s.display_name.startsWith('open-note:')) return;
    const card = document.querySelector('[data-note-id="' + s.display_name.slice(10) + '"]');
    if (!card) return;
    card.click();
    await rename('note-opened');
  }, 300);
})();
)JS";

class Hub {
 public:
  Hub() {
    fs::create_directories(home_ / ".config");
    fs::create_directories(run_);
    fs::permissions(run_, fs::perms::owner_all);
  }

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
          "https_proxy=" + closed, "HTTPS_PROXY=" + closed, "http_proxy=" + closed, std::string("NO_PROXY="),
          std::string("no_proxy="), std::string("TAVLO_TEST_HUB_SCRIPT=") + kPageScript})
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
          if (!still) std::this_thread::sleep_for(500ms);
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

  std::string profile_name() { return call("get_settings")["display_name"].get<std::string>(); }

  void rename(const std::string& name) {
    Json s = call("get_settings");
    s["display_name"] = name;
    call("set_settings", Json{{"settings", s}});
  }

 private:
  Xvfb x_;
  const TempDir tmp_;
  const fs::path home_ = tmp_ / "home", run_ = tmp_ / "run";
  std::optional<ChildProcess> app_;
  BridgeAddress bridge_;
};

TEST(PagesInWebKit, NotesDictionarySnippetsAndMailInBothLanguages) {
  Hub hub;
  // The first run only makes the profile: onboarding done, and something on every page.
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  Json done = hub.call("get_settings");
  done["onboarding_completed"] = true;
  done["language_chosen"] = true;
  hub.call("set_settings", Json{{"settings", done}});
  const Json first = hub.call("add_note", Json{{"text", "Milk, eggs, bread and a birthday card for Ana.\nPick up the dry cleaning."}});
  hub.call("set_note_title", Json{{"id", first["id"]}, {"title", "Saturday errands"}});
  hub.call("set_note_tag", Json{{"id", first["id"]}, {"tag", "home"}});
  const Json second = hub.call("add_note", Json{{"text", "Ask about the Q3 budget before the review."}});
  hub.call("set_note_tag", Json{{"id", second["id"]}, {"tag", "work"}});
  hub.call("add_note", Json{{"text", ""}});
  hub.call("add_dictionary_entry", Json{{"correct", "Tavlo"}, {"mishears", Json::array({"tablo", "tab low"})}});
  hub.call("add_dictionary_entry", Json{{"correct", "Kobu"}, {"mishears", Json::array()}});
  hub.call("add_snippet", Json{{"trigger", "my address"}, {"expansion", "221B Baker Street\nLondon NW1 6XE"}});
  hub.call("add_contact", Json{{"name", "Ana Lopez"}, {"email", "ana@example.com"}, {"phone", "+34 600 123 456"}});
  hub.call("add_contact", Json{{"name", "Bo"}, {"email", nullptr}, {"phone", "+1 555 010 0123"}});
  ASSERT_NO_FATAL_FAILURE(hub.stop());

  for (const std::string language : {"en", "es"}) {
    const std::string suffix = language == "es" ? "-spanish" : "-english";
    ASSERT_NO_FATAL_FAILURE(hub.start(language));
    // WebKitGTK counts the bridge's loopback origin as secure and gives it a clipboard.
    EXPECT_TRUE(eventually([&] { return hub.profile_name() == "secure:true clipboard:true"; }, 60s))
        << hub.profile_name() << "\n" << hub.output();
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    ASSERT_NO_FATAL_FAILURE(hub.open_page("notes"));
    hub.screenshot("notes" + suffix);
    hub.rename("open-note:" + std::to_string(first["id"].get<long long>()));
    EXPECT_TRUE(eventually([&] { return hub.profile_name() == "note-opened"; }, 30s)) << hub.profile_name();
    ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
    hub.screenshot("notes-editor" + suffix);
    for (const std::string page : {"dictionary", "snippets", "mail"}) {
      ASSERT_NO_FATAL_FAILURE(hub.open_page(page));
      hub.screenshot(page + suffix);
    }
    ASSERT_NO_FATAL_FAILURE(hub.stop());
  }
  // Opening a note and leaving it changed nothing of the notes: the editor saves only edits.
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  const Json notes = hub.call("get_notes");
  ASSERT_EQ(notes.size(), 3u) << notes.dump();
  EXPECT_EQ(notes[0]["title"], "Saturday errands");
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
