// The real `tavlo` on a private X server with a private keyring: a reference document picked
// in the desktop's own GTK open dialog, driven by keys from outside as a person would, and a
// template's form asked for by a typed command. Screenshots of the dialog in both languages
// are kept in the artefacts folder; what the dialog's filter list says is read on the
// accessibility bus, as a screen reader reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "platform/linux/x11/atspi_tree.h"
#include "tests/integration/documents/documents_support.h"
#include "tests/integration/x11/file_chooser.h"
#include "tests/integration/x11_app/desktop_run.h"
#include "tests/support/private_keyring.h"

namespace tavlo::test::x11 {
namespace {

using core::json::Json;

// A one-page PDF, small but whole.
constexpr std::string_view kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

// Without a window manager the dialog opens larger than the screen: sized to fit before its
// screenshot, as a window manager would have placed it.
void screenshot_dialog(DesktopRun& run, const std::string& title, const std::string& name) {
  (void)run.x().run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "windowsize", "880", "620",
                     "windowmove", "72", "60"});
  std::this_thread::sleep_for(500ms);  // the dialog lays itself out again at the new size
  run.screenshot(name);
}

// The names of the combo boxes in the window titled `title` of process `pid`, as the
// accessibility bus gives them: a GTK chooser's filter list is one, named after the filter it
// shows.
std::vector<std::string> combo_boxes_in(pid_t pid, const std::string& title) {
  namespace tree = platform::x11::atspi_tree;
  std::vector<std::string> names;
  const auto app = tree::application(pid);
  if (!app) return names;
  tree::walk(app.get(), 2000, [&](AtspiAccessible* node, int depth) {
    if (depth == 1 && tree::name_of(node) != title) return tree::Step::Skip;
    if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_COMBO_BOX) return tree::Step::Descend;
    names.push_back(tree::name_of(node));
    return tree::Step::Skip;
  });
  return names;
}

// What the tap logs of each change of the typed-command window's state.
constexpr std::string_view kTypedWindow = "typed-command window ";

// Whether the tap's last word on the typed-command window is that it is armed (not closed by a
// second tap, abandoned or overflowed since).
bool typed_window_armed(const std::string& output) {
  const size_t at = output.rfind(kTypedWindow);
  return at != std::string::npos && std::string_view(output).substr(at + kTypedWindow.size()).starts_with("armed");
}

// A tap of Right Option arms the typed-command window. The tap logs every press it sees; a
// press it never logs was made while it was still subscribing (it says it is being created a
// moment before), and is made again. A press is made again only then, never while an earlier
// one may still be on its way (a second tap would close the window again).
void arm_typed_command(DesktopRun& run) {
  static constexpr std::string_view kPressSeen = "Right Option flags-changed: down=true";
  for (int attempt = 0; attempt < 3 && !typed_window_armed(run.output()); ++attempt) {
    const size_t seen = count_of(run.output(), std::string(kPressSeen));
    const size_t states = count_of(run.output(), std::string(kTypedWindow));
    ASSERT_EQ(run.x().run({"xdotool", "key", "Alt_R"}), 0);
    if (eventually([&] { return count_of(run.output(), std::string(kPressSeen)) > seen; }, 60s)) {
      ASSERT_TRUE(eventually([&] { return count_of(run.output(), std::string(kTypedWindow)) > states; }, 60s));
    }
  }
  ASSERT_TRUE(typed_window_armed(run.output())) << "Right Option did not arm the typed-command window";
}

TEST(DocumentsOnX11, APdfPickedInTheOpenDialogJoinsTheLibraryAndATypedCommandOpensATemplate) {
  DesktopRun run({.spoken = "nothing to say", .session_bus = true, .artefact_prefix = "documents-en-"});
  ASSERT_NO_FATAL_FAILURE(run.start());
  xcb_window_t overlay = 0, hub = 0;
  ASSERT_NO_FATAL_FAILURE(run.expect_windows(overlay, hub));

  const fs::path pdf = run.home() / "Papers" / "Lease.pdf";
  documents::write_file(pdf, kPdf);
  // The call waits on the dialog, as long as the pick below may take.
  auto added = std::async(std::launch::async,
                          [&] { return run.bridge().invoke_text("add_document", Json::object(), "main", 240s); });
  ASSERT_TRUE(eventually([&] { return chooser_shown(run.x(), "Open File"); }, 60s));
  screenshot_dialog(run, "Open File", "1-open-dialog");
  const std::string not_taken = pick_in_chooser(run.x(), run.app().pid(), "Open File", pdf.string());
  EXPECT_EQ(not_taken, "");
  if (!not_taken.empty()) {
    run.screenshot("pick-not-taken");
    (void)run.x().run({"xdotool", "key", "Escape"});  // a failed pick must not leave the call waiting
  }
  ASSERT_EQ(added.wait_for(60s), std::future_status::ready) << "no answer once the chooser closed";
  const std::string reply = added.get();
  EXPECT_EQ(reply.rfind(R"(ok {"outcome":"Success","value":{"id":0,"name":"Lease","file_name":"0.pdf","kind":"pdf",)", 0), 0u)
      << reply;
  const auto listed = run.bridge().invoke("get_documents");
  ASSERT_TRUE(listed);
  ASSERT_EQ((*listed)["value"].size(), 1u) << listed->dump();
  EXPECT_EQ((*listed)["value"][0]["name"], "Lease");
  const auto bytes = run.bridge().invoke("get_document_bytes", Json{{"id", 0}});
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)["value"], core::crypto::base64_encode(reinterpret_cast<const std::uint8_t*>(kPdf.data()), kPdf.size()));
  EXPECT_TRUE(documents::starts_with_payload_magic(run.data_dir() / "documents/0.pdf"));

  // Two taps of Right Option around "kobu fill out the invoice": the hub is asked to open the
  // form of the template of that name.
  const auto made = run.bridge().invoke("add_template_from_text", Json{{"name", "Invoice"}, {"content", "{{client}}"}});
  ASSERT_TRUE(made && (*made)["value"]["outcome"] == "Success") << (made ? made->dump() : "no answer");
  ASSERT_NO_FATAL_FAILURE(run.wait_until_ready_to_dictate());
  EventStreamReader hub_events(run.bridge().port, run.bridge().token, "main", "kobu://hub/open-template");
  ASSERT_TRUE(hub_events.opened());
  ASSERT_TRUE(run.window().command("focus", "focused"));
  ASSERT_NO_FATAL_FAILURE(arm_typed_command(run));
  ASSERT_EQ(run.x().run({"xdotool", "type", "--delay", "30", "kobu fill out the invoice"}), 0);
  ASSERT_TRUE(eventually([&] { return run.said("typed-command buffer: \"kobu fill out the invoice\""); }, 60s));
  ASSERT_EQ(run.x().run({"xdotool", "key", "Alt_R"}), 0);
  const std::string stream = hub_events.text();
  EXPECT_NE(stream.find(R"({"event":"kobu://hub/open-template","payload":{"template_id":0}})"), std::string::npos) << stream;
  run.screenshot("2-after-typed-command");
}

// The title, the buttons and the filter beside them (which named the files "Templates" and
// "Documents" in every language) are in the application's language.
TEST(DocumentsOnX11, TheDialogSpeaksTheApplicationsLanguageAndACancelAddsNothing) {
  DesktopRun run({.spoken = "nothing to say", .session_bus = true, .artefact_prefix = "documents-es-", .language = "es"});
  ASSERT_NO_FATAL_FAILURE(run.start());
  xcb_window_t overlay = 0, hub = 0;
  ASSERT_NO_FATAL_FAILURE(run.expect_windows(overlay, hub));
  struct Chooser {
    const char* add;
    const char* filter;
    const char* list;
    const char* shot;
  };
  for (const Chooser& c : {Chooser{"add_template", "Plantillas", "get_templates", "1-open-dialog"},
                           Chooser{"add_document", "Documentos", "get_documents", "2-open-dialog-documents"}}) {
    SCOPED_TRACE(c.add);
    // The call waits on the dialog, as long as the checks below may take.
    auto added = std::async(std::launch::async,
                            [&] { return run.bridge().invoke_text(c.add, Json::object(), "main", 240s); });
    ASSERT_TRUE(eventually([&] { return chooser_shown(run.x(), "Abrir archivo"); }, 30s));
    std::vector<std::string> combos;
    EXPECT_TRUE(eventually([&] {
      combos = combo_boxes_in(run.app().pid(), "Abrir archivo");
      return std::find(combos.begin(), combos.end(), c.filter) != combos.end();
    }, 30s)) << "the dialog's combo boxes: " << ::testing::PrintToString(combos);
    screenshot_dialog(run, "Abrir archivo", c.shot);
    EXPECT_TRUE(eventually([&] {
      (void)run.x().run({"xdotool", "search", "--onlyvisible", "--name", "^Abrir archivo$", "windowfocus"});
      (void)run.x().run({"xdotool", "key", "Escape"});
      return added.wait_for(1s) == std::future_status::ready;
    }, 30s));
    EXPECT_EQ(added.get(), R"(ok {"outcome":"Cancelled"})");
    EXPECT_EQ(run.bridge().invoke_text(c.list, Json::object(), "main"), "ok []");
    ASSERT_TRUE(eventually([&] { return !chooser_shown(run.x(), "Abrir archivo"); }, 30s));
  }
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
