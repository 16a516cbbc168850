// The documents page (both tabs) and the recordings page in the real WebKitGTK hub of the real
// `tavlo` on Xvfb with a real keyring, in English and in Spanish, kept as screenshots in
// artefacts/ for a person to look at. The library is filled the way a user fills it: a PDF
// picked in the desktop's own open dialog, a typed template and a recording from the simulated
// microphone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/hub_webkit/hub_window.h"
#include "tests/integration/x11/file_chooser.h"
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
    // The call waits on the dialog, as long as the pick may take.
    auto added =
        std::async(std::launch::async, [&] { return bridge_.invoke_text(command, Json::object(), "main", 240s); });
    const std::string not_taken = pick_in_chooser(x_, process().pid(), "Open File", path.string());
    EXPECT_EQ(not_taken, "") << output();
    if (!not_taken.empty()) (void)x_.run({"xdotool", "key", "Escape"});
    ASSERT_EQ(added.wait_for(60s), std::future_status::ready) << "no answer once the chooser closed";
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

// A script for the hub page that goes through `steps` (a JavaScript array of the functions
// below, each answering true once it is done) one by one, a few times a second. `click(find)`
// clicks what `find` gives once it is there; `type(label, value)` types into the table's field
// of that name as a user does; `tell(name, read)` reports what `read` gives, once it gives
// something, as the profile's display name ({"step": name, ...}) and waits until the test has
// written "go" there, so the page holds still for its screenshot.
std::string hub_steps(const std::string& steps) {
  return "(() => {"
         "  localStorage.setItem('tavlo:banner-collapsed:documents-voice-tip', '1');"
         "  const b = window.__TAVLO__;"
         "  const h = {'Content-Type': 'application/json', 'X-Tavlo-Token': b.token, 'X-Tavlo-Window': b.label};"
         "  const call = (c, a) => fetch(b.base + '/invoke/' + c, {method: 'POST', headers: h, body: JSON.stringify(a)})"
         "      .then((r) => r.json());"
         "  const labelled = (where, text) => [...document.querySelectorAll(where + ' button, ' + where + ' [role=button]')]"
         "      .find((e) => (e.getAttribute('aria-label') || e.textContent.trim()) === text);"
         "  const shown = (id) => document.querySelector('[data-testid=\"' + id + '\"]')?.textContent ?? null;"
         "  const field = (label) => document.querySelector('input[aria-label=\"' + label + '\"]');"
         "  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
         "  const click = (find) => async () => { const e = find(); if (e) e.click(); return !!e; };"
         "  const type = (label, value) => async () => {"
         "    const e = field(label);"
         "    if (!e) return false;"
         "    setValue.call(e, value);"
         "    e.dispatchEvent(new Event('input', {bubbles: true}));"
         "    return true;"
         "  };"
         "  const tell = (name, read) => {"
         "    let sent = false;"
         "    return async () => {"
         "      const settings = (await call('get_settings', {})).value;"
         "      if (sent) return settings.display_name === 'go';"
         "      const what = read();"
         "      if (!what) return false;"
         "      settings.display_name = JSON.stringify({step: name, ...what});"
         "      sent = (await call('set_settings', {settings})).status === 'ok';"
         "      return false;"
         "    };"
         "  };"
         "  const steps = " + steps + ";"
         "  let step = 0, busy = false;"
         "  setInterval(async () => {"
         "    if (busy || step >= steps.length) return;"
         "    busy = true;"
         "    try { if (await steps[step]()) step += 1; } catch (e) { /* not drawn yet: the next round */ }"
         "    busy = false;"
         "  }, 400);"
         "})();";
}

// What the page's steps reported as `step`, once they have.
Json reported(HubWindow& hub, const std::string& step) {
  Json found;
  const bool told = eventually(
      [&] {
        const Json name = hub.settings()["display_name"];
        if (!name.is_string()) return false;
        Json j = Json::parse(name.get<std::string>(), nullptr, false);
        if (j.is_discarded() || !j.is_object() || j.value("step", "") != step) return false;
        found = std::move(j);
        return true;
      },
      120s);
  EXPECT_TRUE(told) << "the page never reported " << step << "\n" << hub.output();
  return found;
}

// Lets the page's steps go on after a report.
void go_on(HubWindow& hub) { hub.change_settings(Json{{"display_name", "go"}}); }

// Picks `path` in the desktop's open dialog (titled `title`) once the page has asked for it.
void pick_in_open_dialog(HubWindow& hub, const std::string& title, const fs::path& path) {
  const std::string not_taken = pick_in_chooser(hub.x(), hub.process().pid(), title, path.string());
  EXPECT_EQ(not_taken, "") << hub.output();
  if (!not_taken.empty()) hub.screenshot("pick-not-taken");
}

// The sidebar's documents entry, the templates tab, the one template's Generate and Generate
// many: the bulk dialog, as a user opens it.
std::string to_bulk_dialog(const std::string& generate, const std::string& many) {
  return "click(() => document.querySelector('button[data-page=\"documents\"]')),"
         "click(() => document.querySelector('[role=radio][data-value=templates]')),"
         "click(() => labelled('[data-template-id]', " + Json(generate).dump() + ")),"
         "click(() => labelled('[role=dialog]', " + Json(many).dump() + ")),";
}

struct Words {
  const char* language;
  const char* suffix;
  const char* generate;
  const char* many;
  const char* import;
  const char* add_document;
  const char* add_template;
  const char* dialog;
  const char* too_large;
  // A pick that is no ordinary file, in the words of each picker: as a document, as a
  // template and for a bulk run's CSV import.
  const char* not_ordinary_document;
  const char* not_ordinary_template;
  const char* not_ordinary_csv;
};
constexpr Words kLanguages[] = {
    {"en", "english", "Generate", "Generate many", "Import CSV", "Add document", "Add template", "Open File",
     "That CSV file is too large to import.",
     "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a PDF or a picture.",
     "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a Word document (.docx) or a text file.",
     "That isn't an ordinary file: it may be a pipe, a device or a folder. Pick a CSV file."},
    {"es", "spanish", "Generar", "Generar varios", "Importar CSV", "Añadir documento", "Añadir plantilla",
     "Abrir archivo", "Ese archivo CSV es demasiado grande para importarlo.",
     "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un PDF o una imagen.",
     "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un documento de Word "
     "(.docx) o un archivo de texto.",
     "Eso no es un archivo normal: puede ser una tubería, un dispositivo o una carpeta. Elige un archivo CSV."},
};

// A profile past its first run with one text template, "Letter", of the fields name and city.
void with_a_letter_template(HubWindow& hub) {
  ASSERT_NO_FATAL_FAILURE(hub.start("en"));
  ASSERT_NO_FATAL_FAILURE(hub.wait_until_drawn());
  hub.past_onboarding();
  hub.call("add_template_from_text", Json{{"name", "Letter"}, {"content", "Dear {{name}} of {{city}}"}});
  ASSERT_NO_FATAL_FAILURE(hub.stop());
}

// A CSV file larger than any pick, picked in the desktop's own open dialog for a bulk run: the
// dialog of the real WebKitGTK hub says it is too large, in each language, where it used to
// show nothing at all; and what the user typed in the table while the chooser was open stays.
TEST(FilesPagesInWebKit, ACsvFileTooLargeToImportIsSaidSoInBothLanguages) {
  HubWindow hub;
  ASSERT_NO_FATAL_FAILURE(with_a_letter_template(hub));
  // Sparse: only its size is ever looked at.
  const fs::path huge = hub.home() / "People.csv";
  std::ofstream(huge) << "name,city\nAna,Lima\n";
  fs::resize_file(huge, (std::uintmax_t{256} << 20) + 1);

  for (const Words& l : kLanguages) {
    SCOPED_TRACE(l.language);
    const std::string steps =
        "[" + to_bulk_dialog(l.generate, l.many) +
        "type('name 1', 'Ann'),"
        "click(() => labelled('[role=dialog]', " + Json(l.import).dump() + ")),"
        "type('city 1', 'Lima'),"
        "tell('typed', () => ({})),"
        "tell('refused', () => shown('csv-failure') && {said: shown('csv-failure'),"
        "     cells: [field('name 1').value, field('city 1').value]}),"
        "]";
    ASSERT_NO_FATAL_FAILURE(hub.start(l.language, hub_steps(steps)));
    // Typed in the table after the chooser was asked for, before it is answered.
    (void)reported(hub, "typed");
    go_on(hub);
    ASSERT_NO_FATAL_FAILURE(pick_in_open_dialog(hub, l.dialog, huge));
    const Json refused = reported(hub, "refused");
    EXPECT_EQ(refused.value("said", ""), l.too_large) << refused.dump();
    EXPECT_EQ(refused["cells"], Json::array({"Ann", "Lima"})) << refused.dump();
    std::this_thread::sleep_for(500ms);
    hub.screenshot(std::string("templates-csv-too-large-") + l.suffix);
    hub.change_settings(Json{{"display_name", ""}});
    ASSERT_NO_FATAL_FAILURE(hub.stop());
  }
}

// A pipe picked in the desktop's own open dialog as a document, as a template and for a bulk
// run's CSV import: each says it is no ordinary file and names what its picker takes, where the
// first two said the file could not be read and the third said nothing.
TEST(FilesPagesInWebKit, APickThatIsNoOrdinaryFileIsSaidSoInBothLanguages) {
  HubWindow hub;
  ASSERT_NO_FATAL_FAILURE(with_a_letter_template(hub));

  for (const Words& l : kLanguages) {
    SCOPED_TRACE(l.language);
    const fs::path pipes = hub.home() / (std::string("Pipes-") + l.suffix);
    fs::create_directories(pipes);
    for (const char* name : {"Scan.pdf", "Letter.txt", "People.csv"})
      ASSERT_EQ(::mkfifo((pipes / name).c_str(), 0600), 0) << "a pipe nobody writes to";
    const std::string steps =
        "[click(() => document.querySelector('button[data-page=\"documents\"]')),"
        "click(() => labelled('[data-testid=\"reference-tab\"]', " + Json(l.add_document).dump() + ")),"
        "tell('document', () => shown('add-document-failure') && {said: shown('add-document-failure')}),"
        "click(() => document.querySelector('[role=radio][data-value=templates]')),"
        "click(() => labelled('[data-testid=\"templates-tab\"]', " + Json(l.add_template).dump() + ")),"
        "tell('template', () => shown('add-template-failure') && {said: shown('add-template-failure')}),"
        "click(() => labelled('[data-template-id]', " + Json(l.generate).dump() + ")),"
        "click(() => labelled('[role=dialog]', " + Json(l.many).dump() + ")),"
        "click(() => labelled('[role=dialog]', " + Json(l.import).dump() + ")),"
        "tell('csv', () => shown('csv-failure') && {said: shown('csv-failure')}),"
        "]";
    ASSERT_NO_FATAL_FAILURE(hub.start(l.language, hub_steps(steps)));
    for (const auto& [picked, step, shot, said] :
         {std::tuple{pipes / "Scan.pdf", "document", "documents-pipe-", l.not_ordinary_document},
          std::tuple{pipes / "Letter.txt", "template", "templates-pipe-", l.not_ordinary_template},
          std::tuple{pipes / "People.csv", "csv", "templates-csv-pipe-", l.not_ordinary_csv}}) {
      SCOPED_TRACE(step);
      ASSERT_NO_FATAL_FAILURE(pick_in_open_dialog(hub, l.dialog, picked));
      const Json told = reported(hub, step);
      EXPECT_EQ(told.value("said", ""), said) << told.dump();
      std::this_thread::sleep_for(500ms);
      hub.screenshot(std::string(shot) + l.suffix);
      go_on(hub);
    }
    hub.change_settings(Json{{"display_name", ""}});
    ASSERT_NO_FATAL_FAILURE(hub.stop());
  }
}

}  // namespace
}  // namespace tavlo::test::x11

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
