// The real `tavlo --headless` on a fresh data folder, its data key in a private keyring: the
// document and template commands over its bridge. Headless there is no window to show a dialog
// in, so every dialog answers as cancelled and the log says so; everything else runs for real,
// and a generated document shows in the month's statistics.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/integration/documents/documents_support.h"
#include "tests/support/private_keyring.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;
using tavlo::test::documents::read_file;
using tavlo::test::documents::starts_with_payload_magic;

// Each test gets its own temporary root, which holds the app's home, its data folder, the stub
// opener and the file that stub writes to.
class HeadlessDocuments : public ::testing::Test {
 protected:
  // Deleting the data key before any start means the app begins without one, so a run never reads
  // data sealed under a key left from an earlier run.
  void SetUp() override {
    tavlo::platform::SecretServiceKeyStore keys;
    ASSERT_TRUE(keys.delete_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount));
    // The desktop's opener, as a stub that notes its arguments.
    fs::create_directories(tmp_.path() / "bin");
    // The stub appends each of its arguments followed by a bar to the file "opened", so one
    // argument "/t/out" leaves "/t/out|" and two arguments would leave "a|b|".
    std::ofstream(tmp_.path() / "bin/xdg-open") << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << (tmp_.path() / "opened").string()
                                                << "'\n";
    // The script must be executable, or the app could not run it when it looks up xdg-open on
    // PATH.
    fs::permissions(tmp_.path() / "bin/xdg-open", fs::perms::owner_all);
  }
  // This may be called a second time after end(); emplace then replaces the ended process with a
  // new one on the same root, so saved data carries over.
  void start() {
    tavlo::test::HeadlessTavlo::Options options;
    options.root = tmp_.path();
    options.session_bus = true;
    // The stub folder comes first on PATH, so it is found before any xdg-open in /usr/bin.
    options.extra_env = {"PATH=" + (tmp_.path() / "bin").string() + ":/usr/bin:/bin"};
    app_.emplace(options);
    ASSERT_TRUE(app_->started()) << app_->standard_error();
  }
  // Only a process that is still running is ended here, and its exit code must be 0.
  void TearDown() override {
    if (app_ && app_->started()) {
      EXPECT_EQ(app_->end(), 0) << app_->standard_error();
    }
  }
  // Answers come back as text beginning with "ok " or "error ", followed by the JSON value, for
  // the window "main".
  std::string invoke(const std::string& name, const Json& args = Json::object()) const {
    return app_->bridge().invoke_text(name, args, "main");
  }
  fs::path data() const { return tmp_.path() / "home/Library/Application Support/Tavlo"; }

  const tavlo::test::TempDir tmp_;
  std::optional<tavlo::test::HeadlessTavlo> app_;
};

// Each step depends on the state left by the step before it: template 0 is created, renamed,
// filled and generated, then checked again after a restart.
TEST_F(HeadlessDocuments, EveryCommandAnswersAndGeneratedDocumentsAreCounted) {
  start();
  // The dialogs: no window to ask in.
  EXPECT_EQ(invoke("add_document"), R"(ok {"outcome":"Cancelled"})");
  EXPECT_EQ(invoke("add_template"), R"(ok {"outcome":"Cancelled"})");
  // A cancelled CSV pick gives null rather than an outcome object.
  EXPECT_EQ(invoke("import_bulk_csv", {{"id", 0}}), "ok null");
  EXPECT_EQ(invoke("pick_bulk_output_folder"), "ok null");
  EXPECT_NE(app_->standard_error().find("[kobu] no window to show the open file dialog in; answered as cancelled"),
            std::string::npos);
  EXPECT_NE(app_->standard_error().find("[kobu] no window to show the choose folder dialog in; answered as cancelled"),
            std::string::npos);

  // The reference documents: an empty library answers as one.
  EXPECT_EQ(invoke("get_documents"), "ok []");
  EXPECT_EQ(invoke("rename_document", {{"id", 0}, {"name", "x"}}), "ok false");
  EXPECT_EQ(invoke("remove_document", {{"id", 0}}), "ok false");
  EXPECT_EQ(invoke("get_document_bytes", {{"id", 0}}), "ok null");
  EXPECT_EQ(invoke("preview_document", {{"id", 0}}), "ok null");
  EXPECT_EQ(invoke("focus_document_preview"), "ok null");
  EXPECT_EQ(invoke("unfocus_document_preview"), "ok null");
  // An id given as a string is a type error, not an unknown id; rfind(prefix, 0) == 0 checks only
  // the start of the reply.
  EXPECT_EQ(invoke("get_document_bytes", {{"id", "0"}}).rfind("error ", 0), 0u);

  // A text template, sealed in the fresh data folder.
  EXPECT_EQ(invoke("add_template_from_text", {{"name", "Note"}, {"content", "Hi {{who}}"}}).rfind(
                R"(ok {"outcome":"Success","value":{"id":0,"name":"Note","file_name":"0.txt","original_file_name":"Note.txt","kind":"text","variables":["who"],)",
                0),
            0u);
  // The stored template body and the index both begin with a seal marker rather than plain text.
  EXPECT_TRUE(starts_with_payload_magic(data() / "templates/0.txt"));
  EXPECT_EQ(read_file(data() / "templates.json").rfind("TVE", 0), 0u) << "the index is sealed too";
  EXPECT_EQ(invoke("add_template_from_text", {{"name", "Bad"}, {"content", 5}}).rfind("error ", 0), 0u);
  EXPECT_EQ(invoke("rename_template", {{"id", 0}, {"name", "Greeting"}}), "ok true");
  EXPECT_NE(invoke("get_templates").find(R"("name":"Greeting")"), std::string::npos);

  EXPECT_EQ(invoke("generate_from_template", {{"id", 0}, {"values", {{"who", "Ana"}}}}), R"(ok {"outcome":"Cancelled"})");
  EXPECT_NE(app_->standard_error().find("[kobu] no window to show the save file dialog in; answered as cancelled"),
            std::string::npos);
  // An unknown id does reach the command and comes back as a Failed outcome, not as an error.
  EXPECT_EQ(invoke("generate_from_template", {{"id", 7}, {"values", Json::object()}}),
            R"(ok {"outcome":"Failed","value":"Unknown"})");
  EXPECT_EQ(invoke("fill_template_text", {{"id", 0}, {"values", {{"who", "Ana"}}}}),
            R"(ok {"outcome":"Success","value":"Hi Ana"})");
  // Values must be strings; a number is turned away as an argument error.
  EXPECT_EQ(invoke("fill_template_text", {{"id", 0}, {"values", {{"who", 1}}}}).rfind("error ", 0), 0u);

  const fs::path out = tmp_.path() / "out";
  fs::create_directories(out);
  // Each file name is the pattern filled from its row, plus the template's ".txt" extension, so
  // the rows "Bo" and "Cy" give Bo.txt and Cy.txt.
  EXPECT_EQ(invoke("bulk_generate_from_template",
                   {{"id", 0}, {"rows", Json::array({{{"who", "Bo"}}, {{"who", "Cy"}}})}, {"filenamePattern", "{{who}}"},
                    {"destDir", out.string()}}),
            R"(ok {"results":[{"rowIndex":0,"fileName":"Bo.txt","ok":true,"reason":null},{"rowIndex":1,"fileName":"Cy.txt","ok":true,"reason":null}],"succeeded":2,"destDir":")" +
                out.string() + "\"}");
  EXPECT_EQ(read_file(out / "Cy.txt"), "Hi Cy");
  // Every row must be an object; a bare string row is an argument error.
  EXPECT_EQ(invoke("bulk_generate_from_template",
                   {{"id", 0}, {"rows", Json::array({"Bo"})}, {"filenamePattern", "x"}, {"destDir", out.string()}})
                .rfind("error ", 0),
            0u);
  // With no rows there is nothing to report, so the answer is null.
  EXPECT_EQ(invoke("bulk_generate_from_template",
                   {{"id", 0}, {"rows", Json::array()}, {"filenamePattern", "x"}, {"destDir", out.string()}}),
            "ok null");

  // The folder goes to the desktop's opener as one argument; nothing else does.
  EXPECT_EQ(invoke("open_bulk_output_folder", {{"destDir", "out"}}), "ok false");
  // A path to a file is turned down just as a relative path is; only an existing folder is opened.
  EXPECT_EQ(invoke("open_bulk_output_folder", {{"destDir", (out / "Bo.txt").string()}}), "ok false");
  EXPECT_EQ(invoke("open_bulk_output_folder", {{"destDir", out.string()}}), "ok true");
  // The file holds a single barred entry, so the stub ran once with exactly the folder as its one
  // argument.
  EXPECT_EQ(read_file(tmp_.path() / "opened"), out.string() + "|");

  // Three documents made this month: the text fill and the two rows.
  const std::time_t now = std::time(nullptr);
  // The month is taken in UTC, to match the zero offset sent with the stats queries.
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  const auto month = app_->bridge().invoke(
      "get_monthly_stats", Json{{"year", utc.tm_year + 1900}, {"month", utc.tm_mon + 1}, {"tzOffsetMinutes", 0}});
  ASSERT_TRUE(month);
  // The count of 3 is one text fill and two bulk rows; the cancelled save, the unknown id and the
  // rejected calls add nothing.
  EXPECT_EQ((*month)["value"]["documents_generated"], 3) << month->dump();
  const auto stats = app_->bridge().invoke("get_stats", Json{{"tzOffsetMinutes", 0}});
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["value"]["lifetime_documents_generated"], 3) << stats->dump();

  // What was saved is there after a restart.
  EXPECT_EQ(app_->end(), 0);
  // The restart reuses the same root and keyring key, so the sealed data must open again.
  start();
  const std::string listed = invoke("get_templates");
  EXPECT_NE(listed.find(R"("name":"Greeting")"), std::string::npos) << listed;
  // Both the last single values and the last bulk rows have to survive the restart.
  EXPECT_NE(listed.find(R"("last_values":{"who":"Ana"},"last_bulk_rows":[{"who":"Bo"},{"who":"Cy"}])"), std::string::npos)
      << listed;
  EXPECT_EQ(invoke("remove_template", {{"id", 0}}), "ok true");
  // Removing a template also deletes its sealed file, not only its index entry.
  EXPECT_FALSE(fs::exists(data() / "templates/0.txt"));
  EXPECT_EQ(invoke("get_templates"), "ok []");
  EXPECT_EQ(invoke("get_storage_issues"), "ok []");
}

}  // namespace

// Every test runs inside a private keyring, so the key deleted in SetUp is never the user's own.
int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
