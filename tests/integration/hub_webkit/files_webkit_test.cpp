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

// The hub with the page script that opens the templates tab on a second visit.
class Hub : public HubWindow {
 public:
  void start(const std::string& language) { HubWindow::start(language, kTemplatesOnSecondVisit); }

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
  }};

TEST(FilesPagesInWebKit, DocumentsTemplatesAndRecordingsInBothLanguages) {
  Hub hub;
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  hub.past_onboarding();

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

// Opens the documents page from the sidebar, then the bulk dialog of its one template, asks for
// a CSV file, and once the dialog says why nothing came in, reports its words as the display
// name.
std::string csv_refusal_probe(const std::string& generate, const std::string& many, const std::string& import) {
  return "(() => {"
         "  localStorage.setItem('tavlo:banner-collapsed:documents-voice-tip', '1');"
         "  const b = window.__TAVLO__;"
         "  const h = {'Content-Type': 'application/json', 'X-Tavlo-Token': b.token, 'X-Tavlo-Window': b.label};"
         "  const call = (c, a) => fetch(b.base + '/invoke/' + c, {method: 'POST', headers: h, body: JSON.stringify(a)})"
         "      .then((r) => r.json());"
         "  const labelled = (where, text) => [...document.querySelectorAll(where + ' button')]"
         "      .find((e) => e.textContent.trim() === text);"
         "  const steps = ["
         "    () => document.querySelector('button[data-page=\"documents\"]'),"
         "    () => document.querySelector('[role=radio][data-value=templates]'),"
         "    () => labelled('[data-template-id]', " + Json(generate).dump() + "),"
         "    () => labelled('[role=dialog]', " + Json(many).dump() + "),"
         "    () => labelled('[role=dialog]', " + Json(import).dump() + "),"
         "  ];"
         "  let step = 0, reported = false;"
         "  setInterval(async () => {"
         "    if (step < steps.length) {"
         "      const target = steps[step]();"
         "      if (target) { target.click(); step += 1; }"
         "      return;"
         "    }"
         "    const failure = document.querySelector('[data-testid=\"csv-failure\"]');"
         "    if (!failure || reported) return;"
         "    reported = true;"
         "    const s = (await call('get_settings', {})).value;"
         "    s.display_name = failure.textContent;"
         "    await call('set_settings', {settings: s});"
         "  }, 400);"
         "})();";
}

// A CSV file larger than any pick, picked in the desktop's own open dialog for a bulk run: the
// dialog of the real WebKitGTK hub says it is too large, in each language, where it used to
// show nothing at all.
TEST(FilesPagesInWebKit, ACsvFileTooLargeToImportIsSaidSoInBothLanguages) {
  HubWindow hub;
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  hub.past_onboarding();
  hub.call("add_template_from_text", Json{{"name", "Letter"}, {"content", "Dear {{name}} of {{city}}"}});
  ASSERT_NO_FATAL_FAILURE(hub.stop());
  // Sparse: only its size is ever looked at.
  const fs::path huge = hub.home() / "People.csv";
  std::ofstream(huge) << "name,city\nAna,Lima\n";
  fs::resize_file(huge, (std::uintmax_t{256} << 20) + 1);

  const struct {
    const char* language;
    const char* generate;
    const char* many;
    const char* import;
    const char* dialog;
    const char* says;
  } languages[] = {
      {"en", "Generate", "Generate many", "Import CSV", "Open File", "That CSV file is too large to import."},
      {"es", "Generar", "Generar varios", "Importar CSV", "Abrir archivo",
       "Ese archivo CSV es demasiado grande para importarlo."},
  };
  for (const auto& l : languages) {
    SCOPED_TRACE(l.language);
    ASSERT_NO_FATAL_FAILURE(hub.start(l.language, csv_refusal_probe(l.generate, l.many, l.import)));
    // The probe goes from the sidebar to the open dialog by itself, so the page does not hold
    // still on the way: the dialog is what is waited for.
    const std::string title = std::string("^") + l.dialog + "$";
    const auto shown = [&] { return hub.x().run({"xdotool", "search", "--onlyvisible", "--name", title}) == 0; };
    ASSERT_TRUE(eventually(shown, 120s)) << "no open dialog\n" << hub.output();
    ASSERT_EQ(hub.x().run({"xdotool", "search", "--onlyvisible", "--name", title, "windowfocus"}), 0);
    ASSERT_EQ(hub.x().run({"xdotool", "key", "--clearmodifiers", "ctrl+l"}), 0);
    ASSERT_EQ(hub.x().run({"xdotool", "type", "--delay", "20", huge.string()}), 0);
    // The chooser may take the path's completion first: Return until it goes.
    EXPECT_TRUE(eventually([&] {
      if (!shown()) return true;
      (void)hub.x().run({"xdotool", "key", "Return"});
      std::this_thread::sleep_for(1s);
      return !shown();
    }, 30s)) << "the dialog did not take the path";
    std::string said;
    EXPECT_TRUE(eventually([&] {
      const Json name = hub.settings()["display_name"];
      said = name.is_string() ? name.get<std::string>() : "";
      return !said.empty();
    }, 60s)) << "the bulk dialog said nothing\n" << hub.output();
    EXPECT_EQ(said, l.says);
    std::this_thread::sleep_for(500ms);
    hub.screenshot(std::string("templates-csv-too-large-") + (std::string(l.language) == "es" ? "spanish" : "english"));
    hub.change_settings(Json{{"display_name", ""}});
    ASSERT_NO_FATAL_FAILURE(hub.stop());
  }
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
