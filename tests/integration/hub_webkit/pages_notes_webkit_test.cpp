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

class Hub : public HubWindow {
 public:
  void start(const std::string& language) { HubWindow::start(language, kPageScript); }

  std::string profile_name() { return settings()["display_name"].get<std::string>(); }

  void rename(const std::string& name) { change_settings(Json{{"display_name", name}}); }
};

TEST(PagesInWebKit, NotesDictionarySnippetsAndMailInBothLanguages) {
  Hub hub;
  // The first run only makes the profile: onboarding done, and something on every page.
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  hub.past_onboarding();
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

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
