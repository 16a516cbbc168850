// The real `tavlo --headless` process: the voice actions' commands are wired into its bridge
// and reach the overlay's event stream. The process runs without a session bus, so the data
// key cannot be had: a legacy plain documents.json is still read, and the opening it counts
// cannot be saved, which must not keep the document from the viewer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/documents/document_store.h"
#include "core/json/json.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;

class HeadlessActions : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = tmp_.path() / "home/Library/Application Support/Tavlo";
    fs::create_directories(data);
    tavlo::core::documents::DocumentStore documents;
    documents.items.push_back({4, "Lease agreement", "4.pdf", tavlo::core::documents::DocumentKind::Pdf, 1});
    std::ofstream(data / "documents.json") << tavlo::core::json::compact(documents.to_json());
    tavlo::test::HeadlessTavlo::Options options;
    options.root = tmp_.path();
    app_.emplace(options);
    ASSERT_TRUE(app_->started()) << app_->standard_error();
  }
  void TearDown() override {
    if (app_ && app_->started()) {
      EXPECT_EQ(app_->end(), 0) << app_->standard_error();
    }
  }

  std::string invoke(const std::string& name, const Json& args = Json::object()) const {
    return app_->bridge().invoke_text(name, args, "kobu_bar");
  }
  tavlo::test::EventStreamReader overlay_events(const std::string& marker) const {
    return {app_->bridge().port, app_->bridge().token, "kobu_bar", marker};
  }

  const tavlo::test::TempDir tmp_;
  std::optional<tavlo::test::HeadlessTavlo> app_;
};

TEST_F(HeadlessActions, CardCommandsAnswerAndTheViewerHearsThePreview) {
  // Nothing was staged in this process: every card command finds its slot empty.
  EXPECT_EQ(invoke("confirm_pending_reminder", Json{{"text", "call mom"}, {"dueTs", 1'700'000'000}}), "ok false");
  EXPECT_EQ(invoke("confirm_pending_snippet", Json{{"trigger", "sig"}, {"expansion", "Best"}}), "ok false");
  EXPECT_EQ(invoke("confirm_pending_dictionary_entry", Json{{"mishear", "jon"}, {"correct", "John"}}), "ok false");
  EXPECT_EQ(invoke("discard_pending_snippet"), "ok false");
  EXPECT_EQ(invoke("discard_pending_dictionary_entry"), "ok false");
  EXPECT_EQ(invoke("discard_pending_reminder"), "ok false");
  EXPECT_EQ(invoke("confirm_pending_email", Json{{"toEmail", "ana@example.com"}, {"subject", "s"}, {"body", "b"}}),
            "ok false");
  EXPECT_EQ(invoke("discard_pending_email"), "ok false");
  EXPECT_EQ(invoke("confirm_pending_email", Json{{"toEmail", "ana@example.com"}}).rfind("error ", 0), 0u);
  EXPECT_EQ(invoke("confirm_pending_whatsapp", Json{{"toPhone", "+34 600"}, {"body", "hola"}}),
            R"(error "Nothing staged to send")");
  EXPECT_EQ(invoke("discard_pending_whatsapp"), "ok false");
  EXPECT_EQ(invoke("confirm_pending_whatsapp", Json{{"toPhone", "+34 600"}}).rfind("error ", 0), 0u);
  EXPECT_EQ(invoke("confirm_pending_reminder", Json{{"text", "call mom"}}).rfind("error ", 0), 0u);
  EXPECT_EQ(invoke("focus_document_preview"), "ok null");

  auto events = overlay_events("document_preview");
  ASSERT_TRUE(events.opened());
  EXPECT_EQ(invoke("preview_document", Json{{"id", 9}}), "ok null");
  EXPECT_EQ(invoke("preview_document", Json{{"id", 4}}), "ok null");
  const std::string stream = events.text();
  EXPECT_NE(stream.find(R"(data: {"event":"kobu://flowbar/document_preview","payload":{"id":4,"name":"Lease agreement","kind":"pdf"}})"),
            std::string::npos)
      << stream;
  EXPECT_EQ(stream.find(R"("id":9)"), std::string::npos) << stream;
}

}  // namespace
