// Reference documents and templates through the application's own builder, called over the
// real loopback bridge as the hub calls them, with real encryption. The desktop's dialogs are
// scripted: each answers with the next path the test gives, or as cancelled.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/base/events.h"
#include "core/crypto/base64.h"
#include "core/crypto/data_key.h"
#include "core/documents/document_store.h"
#include "core/storage/key_resolution.h"
#include "core/templates/template_store.h"
#include "core/templates/zip_archive.h"
#include "tests/integration/documents/documents_support.h"
#include "tests/integration/hub/hub_harness.h"
#include "tests/unit/core/templates/docx_fixture.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using documents::files_in;
using documents::read_file;
using documents::starts_with_payload_magic;
using documents::write_file;
using platform::DialogRequest;

// The eight-byte PNG file signature. Its bytes decide the content type later: a payload that
// starts with it is served as image/png, even one added under a .jpg name.
constexpr const char* kPngSignature = "\x89PNG\r\n\x1a\n";

// Drives the document and template commands over the hub's loopback bridge. Each pick queues one
// dialog answer before the command that opens the dialog runs. The dialog requests are recorded,
// so a test can check the dialog's kind, filters and default name afterwards.
class DocumentsOverHttp : public HubOverHttp {
 protected:
  // Picked files live apart from the data folder, so a listing of documents/ or templates/ shows
  // only what the application stored there.
  fs::path picks() const { return home_.path() / "picks"; }
  fs::path data() const { return data_file(""); }
  // A file the user will pick, written now.
  fs::path pickable(const std::string& name, std::string_view bytes) {
    // Writes the file first and returns its path, so a case table can create its inputs inside its
    // own initializer.
    write_file(picks() / name, bytes);
    return picks() / name;
  }
  // Calls a dialog command whose dialog answers `answer`.
  std::string pick(const std::string& command, std::optional<fs::path> answer, const Json& args = Json::object()) {
    // The answer must be queued before the call, because the dialog is asked for during the call.
    // A nullopt answer makes the dialog report a cancel.
    dialogs_->answer(std::move(answer));
    return call(command, args);
  }
  DialogRequest last_request() const {
    const auto asked = dialogs_->requests();
    // An empty request stands in when no dialog was asked for, so a later check of kind or filters
    // fails as a mismatch instead of reading an empty vector.
    return asked.empty() ? DialogRequest{} : asked.back();
  }
  // This installation's data key, in its key store before the first start, so that files
  // sealed under another key are found undecryptable rather than keyless.
  void have_a_data_key() {
    // Must run before start(). The key is stored base64-encoded under the service and account that
    // key resolution reads, so foreign-sealed files meet a key that cannot open them.
    const auto key = core::crypto::random_key();
    key_store_->put(core::storage::kKeyService, core::storage::kKeyAccount,
                    core::crypto::base64_encode(key.data(), key.size()));
  }
};

// The fixed clock gives every entry added_ts 1700000000. The name drops only the last extension,
// and the stored file name is the id plus the lowercased extension: "photo.final.JPEG" becomes
// name "photo.final" and file "1.jpeg".
TEST_F(DocumentsOverHttp, PickedDocumentsAreSealedListedRenamedAndRemoved) {
  start();
  EXPECT_EQ(call("get_documents"), "ok []");

  EXPECT_EQ(pick("add_document", pickable("Scan.PDF", "%PDF-1.4 abc")),
            R"(ok {"outcome":"Success","value":{"id":0,"name":"Scan","file_name":"0.pdf","kind":"pdf","added_ts":1700000000,"storage_format":"EncryptedV1"}})");
  const DialogRequest asked = last_request();
  // The pick goes through an open-file dialog offering the document extensions, with no other
  // filter.
  EXPECT_EQ(asked.kind, DialogRequest::Kind::OpenFile);
  EXPECT_EQ(asked.filters, (std::vector<platform::FileFilter>{
                               {"Documents", {"pdf", "png", "jpg", "jpeg", "heic", "heif", "webp"}}}));
  // Sealed on disk: the payload begins with the payload magic and its plain bytes "abc" appear
  // nowhere in it.
  EXPECT_TRUE(starts_with_payload_magic(data() / "documents/0.pdf"));
  EXPECT_EQ(read_file(data() / "documents/0.pdf").find("abc"), std::string::npos);

  EXPECT_EQ(pick("add_document", pickable("photo.final.JPEG", "\xff\xd8\xff rest")),
            R"(ok {"outcome":"Success","value":{"id":1,"name":"photo.final","file_name":"1.jpeg","kind":"image","added_ts":1700000000,"storage_format":"EncryptedV1"}})");
  // A cancel adds nothing. The next successful add still gets id 2, as checked below.
  EXPECT_EQ(pick("add_document", std::nullopt), R"(ok {"outcome":"Cancelled"})");

  // An empty name is accepted and stored as is. An unknown id is answered false, not as an error.
  EXPECT_EQ(call("rename_document", {{"id", 1}, {"name", ""}}), "ok true");
  EXPECT_EQ(call("rename_document", {{"id", 9}, {"name", "x"}}), "ok false");
  const auto stored = core::documents::DocumentStore::load(data() / "documents.json");
  ASSERT_EQ(stored.items.size(), 2u);
  EXPECT_EQ(stored.items[0].name, "Scan");
  EXPECT_EQ(stored.items[1].name, "");

  // Ids follow the largest: removing the newest frees its id, file name and label.
  EXPECT_EQ(pick("add_document", pickable("c.pdf", "c")).find(R"("id":2,)") != std::string::npos, true);
  // Removal deletes the payload file as well as the entry.
  EXPECT_EQ(call("remove_document", {{"id", 2}}), "ok true");
  EXPECT_FALSE(fs::exists(data() / "documents/2.pdf"));
  // The next id is the largest live id plus one. With 0 and 1 left after removing 2, id 2 is
  // issued again, here with the .png extension.
  EXPECT_NE(pick("add_document", pickable("d.png", kPngSignature)).find(R"("id":2,"name":"d","file_name":"2.png")"),
            std::string::npos);
  EXPECT_EQ(call("remove_document", {{"id", 1}}), "ok true");
  // Removing id 1 while 2 exists frees nothing: the largest id is still 2, so the next add gets 3
  // and id 1 is not reused.
  EXPECT_NE(pick("add_document", pickable("e.pdf", "e")).find(R"("id":3,)"), std::string::npos);
  EXPECT_EQ(call("remove_document", {{"id", 1}}), "ok false");
  // The payload is deleted behind the store's back. Removing the entry must still succeed.
  fs::remove(data() / "documents/3.pdf");
  EXPECT_EQ(call("remove_document", {{"id", 3}}), "ok true") << "a file already gone is no error";
  // Only the payloads of the two live entries, 0.pdf and 2.png, remain.
  EXPECT_EQ(files_in(data() / "documents"), (std::vector<std::string>{"0.pdf", "2.png"}));
  EXPECT_EQ(core::documents::DocumentStore::load(data() / "documents.json").items.size(), 2u);
}

// Every refused pick answers Failed with a reason and writes neither an entry nor a file.
TEST_F(DocumentsOverHttp, RefusedPicksLeaveNothingBehind) {
  start();
  fs::create_directories(picks());
  // A FIFO with no writer would block a plain read. Getting NotOrdinaryFile shows its type is
  // judged before any bytes are read.
  ASSERT_EQ(::mkfifo((picks() / "pipe.pdf").c_str(), 0600), 0) << "a pipe nobody writes to";
  fs::create_directories(picks() / "folder.pdf");
  // Larger than any picked file is taken, without a byte of it on disk.
  pickable("huge.pdf", "");
  // Grown sparse to 256 MiB plus one byte, 268435457 bytes, one over the expected pick limit, so
  // the size costs no disk.
  fs::resize_file(picks() / "huge.pdf", (std::uintmax_t{256} << 20) + 1);
  // The extension is judged before the file type. The picks folder itself has no extension and
  // gets UnsupportedFileType, while folder.pdf gets NotOrdinaryFile. ".pdf" has no stem, so it
  // counts as having no supported extension.
  const struct {
    fs::path picked;
    const char* failure;
  } cases[] = {
      {pickable("notes", "x"), "UnsupportedFileType"},
      {pickable("paper.docx", "x"), "UnsupportedFileType"},
      {pickable(".pdf", "x"), "UnsupportedFileType"},
      {picks() / "missing.pdf", "SourceUnreadable"},
      // Said apart from a file that cannot be read, so that the page can say what it is.
      {picks() / "pipe.pdf", "NotOrdinaryFile"},
      {picks() / "folder.pdf", "NotOrdinaryFile"},
      {picks() / "huge.pdf", "SourceUnreadable"},
      {picks(), "UnsupportedFileType"},
  };
  // The expected answer is built by splicing the case's failure name into the Failed outcome JSON.
  for (const auto& c : cases)
    EXPECT_EQ(pick("add_document", c.picked), std::string(R"(ok {"outcome":"Failed","value":")") + c.failure + "\"}")
        << c.picked;
  // Refused before the documents folder was ever needed.
  EXPECT_FALSE(fs::exists(data() / "documents"));
  EXPECT_EQ(call("get_documents"), "ok []");
}

// A pdf comes back as bare base64 of its bytes: "abc" gives "YWJj". Images come back as a data URL
// whose type follows the bytes the outcomes show, not the name.
TEST_F(DocumentsOverHttp, ContentIsAnsweredAsBase64OrADataUrlOfTheTypeItsBytesShow) {
  start();
  // b.jpg holds PNG bytes and is typed image/png. c.heic with unrecognised bytes is typed
  // image/heic. d.jpg with the same bytes gets image/png. e.webp's RIFF/WEBP header gives
  // image/webp; its string is built with an explicit length of 16 because the header holds NUL
  // bytes.
  const struct {
    const char* name;
    std::string bytes;
    std::string answer;
  } cases[] = {
      {"a.pdf", "abc", "YWJj"},
      {"b.jpg", std::string(kPngSignature) + "x", "data:image/png;base64,iVBORw0KGgp4"},
      {"c.heic", "nothing known", "data:image/heic;base64,bm90aGluZyBrbm93bg=="},
      {"d.jpg", "nothing known", "data:image/png;base64,bm90aGluZyBrbm93bg=="},
      {"e.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "data:image/webp;base64,UklGRhAAAABXRUJQVlA4IA=="},
  };
  // Nothing is removed in this test, so ids are issued 0 to 4 in case order and this counter
  // tracks them.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    ASSERT_NE(pick("add_document", pickable(c.name, c.bytes)).find("Success"), std::string::npos) << c.name;
    EXPECT_EQ(call("get_document_bytes", {{"id", id++}}), "ok \"" + c.answer + "\"") << c.name;
  }
  // An id that was never issued answers null.
  EXPECT_EQ(call("get_document_bytes", {{"id", 99}}), "ok null");
}

TEST_F(DocumentsOverHttp, ADocumentRemovedWhileItsPreviewIsOpenAnswersNothing) {
  start();
  ASSERT_NE(pick("add_document", pickable("Tax Return.pdf", "abc")).find("Success"), std::string::npos);
  // The preview command itself answers null. Its effect is the event sent to the kobu_bar window,
  // which carries id, name and kind.
  EXPECT_EQ(call("preview_document", {{"id", 0}}), "ok null");
  const auto shown = events_->named(app::event::kDocumentPreview);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].window, "kobu_bar");
  EXPECT_EQ(core::json::compact(shown[0].payload), R"({"id":0,"name":"Tax Return","kind":"pdf"})");
  // Opening a preview bumps lifetime_opened, and the change is saved to documents.json.
  EXPECT_EQ(core::documents::DocumentStore::load(data() / "documents.json").lifetime_opened, 1u);

  // The viewer asks for the bytes after the removal.
  EXPECT_EQ(call("remove_document", {{"id", 0}}), "ok true");
  // Bytes asked for after the removal answer null, and a fresh preview neither succeeds nor emits
  // a second event.
  EXPECT_EQ(call("get_document_bytes", {{"id", 0}}), "ok null");
  EXPECT_EQ(call("preview_document", {{"id", 0}}), "ok null");
  EXPECT_EQ(events_->named(app::event::kDocumentPreview).size(), 1u);
  // A removed entry raises no storage issue.
  EXPECT_EQ(call("get_storage_issues"), "ok []");
}

TEST_F(DocumentsOverHttp, ALegacyPlainDocumentIsSealedOnItsFirstReadAndALostMagicLocksItsLabel) {
  // Written before payload files were encrypted: a plain store file and a plain payload.
  core::documents::DocumentStore legacy;
  // Entry 0 is marked Legacy and its payload is plain. Entry 1 claims EncryptedV1 while its file
  // is just as plain.
  legacy.items.push_back({0, "Old", "0.pdf", core::documents::DocumentKind::Pdf, 1, core::recordings::StorageFormat::Legacy});
  legacy.items.push_back({1, "Damaged", "1.pdf", core::documents::DocumentKind::Pdf, 1,
                          core::recordings::StorageFormat::EncryptedV1});
  // The store is written as plain JSON before start(), the way a store from before encryption
  // looks.
  write_file(data() / "documents.json", core::json::compact(legacy.to_json()));
  write_file(data() / "documents/0.pdf", "abc");
  write_file(data() / "documents/1.pdf", "abc");
  start();

  // The first read returns the plain bytes ("YWJj" is "abc"), rewrites the file sealed and marks
  // the entry EncryptedV1 in the store.
  EXPECT_EQ(call("get_document_bytes", {{"id", 0}}), R"(ok "YWJj")");
  EXPECT_TRUE(starts_with_payload_magic(data() / "documents/0.pdf"));
  EXPECT_EQ(core::documents::DocumentStore::load(data() / "documents.json").items[0].storage_format,
            core::recordings::StorageFormat::EncryptedV1);
  // The second read now goes through decryption and must give the same bytes.
  EXPECT_EQ(call("get_document_bytes", {{"id", 0}}), R"(ok "YWJj")");

  // An EncryptedV1 entry without the magic answers null. It is reported as a locked issue keyed
  // "document/1", and its file is left byte for byte as it was.
  EXPECT_EQ(call("get_document_bytes", {{"id", 1}}), "ok null");
  EXPECT_EQ(call("get_storage_issues"),
            R"x(ok [{"store":"document/1","reason":"expected encrypted format but its magic is missing (corrupted?)","locked":true}])x");
  EXPECT_EQ(read_file(data() / "documents/1.pdf"), "abc");
}

// While a store cannot be opened it loads empty, so its next id is 0 although the folder holds
// the payloads of the entries it cannot show: an add must not write over one of them.
TEST_F(DocumentsOverHttp, WhileAStoreIsLockedAnAddLeavesTheUnreadablePayloadsAlone) {
  // The own key goes in first, so the foreign files below read as sealed under another key rather
  // than as missing a key.
  have_a_data_key();
  documents::write_foreign_store(data() / "documents.json", "documents", R"({"items":[]})");
  documents::write_foreign_payload(data() / "documents/0.pdf", "document/0", "their scan");
  documents::write_foreign_store(data() / "templates.json", "templates", R"({"items":[]})");
  documents::write_foreign_payload(data() / "templates/0.txt", "template/0", "their template");
  // Snapshots of the foreign bytes, compared after the adds to prove nothing was overwritten.
  const std::string their_scan = read_file(data() / "documents/0.pdf");
  const std::string their_template = read_file(data() / "templates/0.txt");
  const std::string their_index = read_file(data() / "documents.json");
  start();

  // The locked store loads empty, yet the new document gets id 1, not 0, so 0.pdf is not replaced.
  // Templates below behave the same way.
  EXPECT_NE(pick("add_document", pickable("mine.pdf", "mine")).find(R"("id":1,"name":"mine","file_name":"1.pdf")"),
            std::string::npos);
  EXPECT_NE(call("add_template_from_text", {{"name", "Mine"}, {"content", "{{x}}"}}).find(R"("id":1,)"),
            std::string::npos);
  EXPECT_EQ(read_file(data() / "documents/0.pdf"), their_scan);
  EXPECT_EQ(read_file(data() / "templates/0.txt"), their_template);
  // The index of a locked store stays untouched even though an entry was added in memory.
  EXPECT_EQ(read_file(data() / "documents.json"), their_index) << "a locked store is not saved over";
  // The new entry is readable under the own key: "bWluZQ==" is base64 of "mine".
  EXPECT_EQ(call("get_document_bytes", {{"id", 1}}), R"(ok "bWluZQ==")");
}

// Templates come from picked .docx or .txt files or from text. Their {{variables}} are listed in
// order of appearance.
TEST_F(DocumentsOverHttp, TemplatesFromFilesAndTextKeepTheirVariables) {
  start();
  fs::create_directories(picks());
  ASSERT_EQ(::mkfifo((picks() / "pipe.txt").c_str(), 0600), 0) << "a pipe nobody writes to";
  // The placeholder {{client}} is split across two runs, yet the variables come out as "client"
  // and "date", so runs are joined before placeholders are found.
  const std::string docx = docx::make_docx(docx::paragraph({"Dear {{cli", "ent}}, see {{date}}"}));
  // original_file_name keeps the picked name with its case, while file_name uses the id and the
  // lowercased extension.
  EXPECT_EQ(pick("add_template", pickable("Invoice.DOCX", docx)),
            R"(ok {"outcome":"Success","value":{"id":0,"name":"Invoice","file_name":"0.docx","original_file_name":"Invoice.DOCX","kind":"docx","variables":["client","date"],"added_ts":1700000000,"last_values":{},"last_bulk_rows":[],"storage_format":"EncryptedV1"}})");
  EXPECT_EQ(last_request().filters, (std::vector<platform::FileFilter>{{"Templates", {"docx", "txt"}}}));
  EXPECT_TRUE(starts_with_payload_magic(data() / "templates/0.docx"));
  EXPECT_NE(pick("add_template", pickable("letter.txt", "Hello {{name}}")).find(R"("id":1,"name":"letter","file_name":"1.txt","original_file_name":"letter.txt","kind":"text","variables":["name"])"),
            std::string::npos);

  // Unknown or missing extensions, a missing file, a pipe, a .docx that is no zip and a .txt with
  // the byte 0xE9 (not valid UTF-8) each fail with the named reason.
  for (const auto& [picked, failure] : std::vector<std::pair<fs::path, std::string>>{
           {pickable("report.csv", "a,b"), "UnsupportedFileType"},
           {pickable("noextension", "x"), "UnsupportedFileType"},
           {picks() / "gone.txt", "SourceUnreadable"},
           {picks() / "pipe.txt", "NotOrdinaryFile"},
           {pickable("broken.docx", "not a zip"), "TemplateUnparseable"},
           {pickable("latin1.txt", "caf\xe9 {{x}}"), "TemplateUnparseable"}})
    EXPECT_EQ(pick("add_template", picked), R"(ok {"outcome":"Failed","value":")" + failure + "\"}") << picked;
  EXPECT_EQ(pick("add_template", std::nullopt), R"(ok {"outcome":"Cancelled"})");

  // A template from text is stored as a .txt, with original_file_name made from its name plus
  // ".txt".
  EXPECT_EQ(call("add_template_from_text", {{"name", "Note"}, {"content", "Hi {{first}}"}}),
            R"(ok {"outcome":"Success","value":{"id":2,"name":"Note","file_name":"2.txt","original_file_name":"Note.txt","kind":"text","variables":["first"],"added_ts":1700000000,"last_values":{},"last_bulk_rows":[],"storage_format":"EncryptedV1"}})");
  EXPECT_EQ(call("rename_template", {{"id", 2}, {"name", "Greeting"}}), "ok true");
  EXPECT_EQ(call("rename_template", {{"id", 7}, {"name", "x"}}), "ok false");
  EXPECT_EQ(files_in(data() / "templates"), (std::vector<std::string>{"0.docx", "1.txt", "2.txt"}));

  // The largest id, once removed, is issued again with a clean label.
  EXPECT_EQ(call("remove_template", {{"id", 2}}), "ok true");
  // A second removal of the same id answers false.
  EXPECT_EQ(call("remove_template", {{"id", 2}}), "ok false");
  // Empty content is accepted. After id 2 was removed the largest live id is 1, so 2 is issued
  // again.
  EXPECT_NE(call("add_template_from_text", {{"name", "Again"}, {"content", ""}}).find(R"("id":2,"name":"Again","file_name":"2.txt")"),
            std::string::npos);
  const auto stored = core::templates::TemplateStore::load(data() / "templates.json");
  ASSERT_EQ(stored.items.size(), 3u);
  EXPECT_EQ(stored.items[2].name, "Again");
  EXPECT_EQ(call("get_templates").find(R"("name":"Invoice")") != std::string::npos, true);
  EXPECT_EQ(call("get_storage_issues"), "ok []");
}

// The entry's storage_format is left at its default. Filling it is expected to seal the plain
// payload and rewrite the entry as EncryptedV1.
TEST_F(DocumentsOverHttp, ALegacyPlainTemplateIsSealedWhenItIsFirstFilled) {
  core::templates::TemplateStore legacy;
  core::templates::TemplateEntry e;
  e.id = 4;
  e.name = "Old";
  e.file_name = "4.txt";
  e.original_file_name = "Old.txt";
  e.kind = core::templates::TemplateKind::Text;
  e.variables = {"who"};
  legacy.items.push_back(e);
  write_file(data() / "templates.json", core::json::compact(legacy.to_json()));
  write_file(data() / "templates/4.txt", "Hi {{who}}");
  start();
  // The fill answers the filled text directly, and also records the values and one generation
  // timestamp.
  EXPECT_EQ(call("fill_template_text", {{"id", 4}, {"values", {{"who", "Ana"}}}}),
            R"(ok {"outcome":"Success","value":"Hi Ana"})");
  EXPECT_TRUE(starts_with_payload_magic(data() / "templates/4.txt"));
  const auto stored = core::templates::TemplateStore::load(data() / "templates.json");
  EXPECT_EQ(stored.items[0].storage_format, core::recordings::StorageFormat::EncryptedV1);
  EXPECT_EQ(stored.items[0].last_values, (core::templates::Values{{"who", "Ana"}}));
  EXPECT_EQ(stored.generated_log, std::vector<std::uint64_t>{kStartUnix});
}

// Generation opens a save dialog only for a known template. It writes the filled document to the
// chosen path and counts each success.
TEST_F(DocumentsOverHttp, OneDocumentAtATimeIsSavedWhereTheUserSaysAndCounted) {
  start();
  const std::string docx = docx::make_docx(docx::paragraph({"Bill to {{client}}"}));
  ASSERT_NE(pick("add_template", pickable("Invoice.docx", docx)).find("Success"), std::string::npos);
  ASSERT_NE(call("add_template_from_text", {{"name", "Note"}, {"content", "To {{who}}"}}).find("Success"), std::string::npos);
  const std::size_t asked_before = dialogs_->requests().size();

  // An unknown id fails as Unknown without opening any dialog.
  EXPECT_EQ(call("generate_from_template", {{"id", 9}, {"values", Json::object()}}),
            R"(ok {"outcome":"Failed","value":"Unknown"})");
  EXPECT_EQ(dialogs_->requests().size(), asked_before) << "no dialog for a template that is not there";
  EXPECT_EQ(pick("generate_from_template", std::nullopt, {{"id", 0}, {"values", {{"client", "ACME"}}}}),
            R"(ok {"outcome":"Cancelled"})");
  // The save dialog proposes the template's original file name and has no filters.
  EXPECT_EQ(last_request().kind, DialogRequest::Kind::SaveFile);
  EXPECT_EQ(last_request().default_name, "Invoice.docx");
  EXPECT_TRUE(last_request().filters.empty());

  // An existing file is replaced whole.
  const fs::path out = home_.path() / "out" / "Invoice.docx";
  write_file(out, "an older document");
  // The chosen path already holds other bytes, and success replaces them whole.
  EXPECT_EQ(pick("generate_from_template", out, {{"id", 0}, {"values", {{"client", "ACME & Co"}}}}),
            R"(ok {"outcome":"Success","value":null})");
  const std::string made = read_file(out);
  auto reader = core::templates::zip::Reader::open(made);
  ASSERT_TRUE(reader);
  const auto& names = reader->names();
  // The index of word/document.xml in the archive's name list is its position, found by
  // subtracting begin() from the std::find result.
  const auto body = reader->read(std::find(names.begin(), names.end(), "word/document.xml") - names.begin());
  ASSERT_TRUE(body);
  // The value's "&" is escaped as "&amp;" in the document XML.
  EXPECT_NE(body->find("Bill to ACME &amp; Co"), std::string::npos) << *body;
  EXPECT_EQ(files_in(out.parent_path()), std::vector<std::string>{"Invoice.docx"}) << "no temporary file stays";

  EXPECT_EQ(pick("generate_from_template", std::nullopt, {{"id", 1}, {"values", Json::object()}}),
            R"(ok {"outcome":"Cancelled"})");
  EXPECT_EQ(last_request().default_name, "Note.txt");
  // A destination whose folder does not exist fails as Unknown, and no folder is made.
  EXPECT_EQ(pick("generate_from_template", home_.path() / "no-folder" / "x.txt", {{"id", 1}, {"values", Json::object()}}),
            R"(ok {"outcome":"Failed","value":"Unknown"})");

  // Text fill is refused for the .docx template, id 0, as Unknown.
  EXPECT_EQ(call("fill_template_text", {{"id", 0}, {"values", Json::object()}}), R"(ok {"outcome":"Failed","value":"Unknown"})");
  EXPECT_EQ(call("fill_template_text", {{"id", 1}, {"values", {{"who", "Ana"}}}}),
            R"(ok {"outcome":"Success","value":"To Ana"})");

  // A stored file that is gone is found missing after the dialog.
  fs::remove(data() / "templates/1.txt");
  // The stored payload is checked only after the save dialog answers. Both generation and text
  // fill then report StoredTemplateUnavailable.
  EXPECT_EQ(pick("generate_from_template", home_.path() / "y.txt", {{"id", 1}, {"values", Json::object()}}),
            R"(ok {"outcome":"Failed","value":"StoredTemplateUnavailable"})");
  EXPECT_EQ(call("fill_template_text", {{"id", 1}, {"values", Json::object()}}),
            R"(ok {"outcome":"Failed","value":"StoredTemplateUnavailable"})");

  const auto stored = core::templates::TemplateStore::load(data() / "templates.json");
  // Two successes are counted: the .docx generation and the text fill. Cancels and failures add
  // nothing, and last_values keeps the latest successful values.
  EXPECT_EQ(stored.lifetime_generated, 2u);
  EXPECT_EQ(stored.generated_log, (std::vector<std::uint64_t>{kStartUnix, kStartUnix}));
  EXPECT_EQ(stored.items[0].last_values, (core::templates::Values{{"client", "ACME & Co"}}));
  EXPECT_EQ(stored.items[1].last_values, (core::templates::Values{{"who", "Ana"}}));

  // The statistics count them, for the month and for all time.
  const Json month = value("get_monthly_stats", {{"year", 2023}, {"month", 11}, {"tzOffsetMinutes", 0}});
  EXPECT_EQ(month["documents_generated"], 2);
  EXPECT_EQ(value("get_monthly_stats", {{"year", 2023}, {"month", 10}, {"tzOffsetMinutes", 0}})["documents_generated"], 0);
  EXPECT_EQ(value("get_stats", {{"tzOffsetMinutes", 0}})["lifetime_documents_generated"], 2);
}

// A bulk run fills one file per row, names each from the filename pattern and reports a result for
// every row in order.
TEST_F(DocumentsOverHttp, BulkRunsWriteOneDocumentPerRowAndReportEachRow) {
  start();
  ASSERT_NE(call("add_template_from_text", {{"name", "Letter"}, {"content", "Dear {{name}}, {{city}}"}}).find("Success"),
            std::string::npos);
  const fs::path out = home_.path() / "out";
  fs::create_directories(out);
  // Only the first row has a city. Rows without a value leave the placeholder in the output as
  // literal text.
  const Json three = Json::array({{{"name", "Ana"}, {"city", "Lima"}}, {{"name", "Bo"}}, {{"name", "Cy"}}});
  auto bulk = [&](const Json& rows, const std::string& pattern, const fs::path& folder) {
    return call("bulk_generate_from_template",
                {{"id", 0}, {"rows", rows}, {"filenamePattern", pattern}, {"destDir", folder.string()}});
  };

  // Refused before anything is written.
  EXPECT_EQ(bulk(Json::array(), "x", out), "ok null");
  Json too_many = Json::array();
  for (int i = 0; i < 501; ++i) too_many.push_back({{"name", std::to_string(i)}});
  EXPECT_EQ(bulk(too_many, "{{name}}", out), "ok null");
  EXPECT_EQ(call("bulk_generate_from_template", {{"id", 5}, {"rows", three}, {"filenamePattern", "x"}, {"destDir", out.string()}}),
            "ok null");
  EXPECT_TRUE(files_in(out).empty());

  // A folder that is not there fails every row; the rows are still remembered.
  EXPECT_EQ(bulk(three, "{{name}}", out / "missing"),
            R"(ok {"results":[{"rowIndex":0,"fileName":"Ana.txt","ok":false,"reason":"writeFailed"},{"rowIndex":1,"fileName":"Bo.txt","ok":false,"reason":"writeFailed"},{"rowIndex":2,"fileName":"Cy.txt","ok":false,"reason":"writeFailed"}],"succeeded":0,"destDir":")" +
                (out / "missing").string() + "\"}");
  EXPECT_FALSE(fs::exists(out / "missing"));
  auto stored = core::templates::TemplateStore::load(data() / "templates.json");
  EXPECT_EQ(stored.items[0].last_bulk_rows.size(), 3u);
  EXPECT_EQ(stored.lifetime_generated, 0u);

  // Names that come out the same are made distinct; an existing file is replaced.
  write_file(out / "same.txt", "older");
  // A pattern without placeholders names every row "same". Later rows become "same (2)" and "same
  // (3)", and the first replaces the existing same.txt.
  const std::string same = bulk(three, "same", out);
  EXPECT_NE(same.find(R"("fileName":"same.txt","ok":true)"), std::string::npos) << same;
  EXPECT_NE(same.find(R"("fileName":"same (2).txt","ok":true)"), std::string::npos) << same;
  EXPECT_NE(same.find(R"("fileName":"same (3).txt","ok":true)"), std::string::npos) << same;
  EXPECT_NE(same.find(R"("succeeded":3)"), std::string::npos);
  EXPECT_EQ(read_file(out / "same.txt"), "Dear Ana, Lima");
  EXPECT_EQ(read_file(out / "same (2).txt"), "Dear Bo, {{city}}");

  // One row that cannot be written does not stop the others.
  fs::create_directories(out / "Bo.txt");
  const std::string partly = bulk(three, "{{name}}", out);
  EXPECT_NE(partly.find(R"({"rowIndex":1,"fileName":"Bo.txt","ok":false,"reason":"writeFailed"})"), std::string::npos) << partly;
  EXPECT_NE(partly.find(R"("succeeded":2)"), std::string::npos);
  EXPECT_EQ(read_file(out / "Ana.txt"), "Dear Ana, Lima");
  EXPECT_EQ(read_file(out / "Cy.txt"), "Dear Cy, {{city}}");

  stored = core::templates::TemplateStore::load(data() / "templates.json");
  // Three plus two successful rows give five, one log entry each. last_bulk_rows holds the latest
  // run.
  EXPECT_EQ(stored.lifetime_generated, 5u);
  EXPECT_EQ(stored.generated_log.size(), 5u);
  EXPECT_EQ(stored.items[0].last_bulk_rows[0], (core::templates::Values{{"name", "Ana"}, {"city", "Lima"}}));
  EXPECT_EQ(value("get_stats", {{"tzOffsetMinutes", 0}})["lifetime_documents_generated"], 5);
}

// Covers CSV import into bulk rows, the output folder picker and the folder opener.
TEST_F(DocumentsOverHttp, CsvRowsFoldersAndOpeningTheOutput) {
  start();
  ASSERT_NE(call("add_template_from_text", {{"name", "Letter"}, {"content", "{{name}} {{city}}"}}).find("Success"),
            std::string::npos);
  auto csv_of = [&](int rows) {
    // Header cells are matched to the template's variables: "Name" gives name and "{{ City }}"
    // gives city. The "ignored" column has no variable and is dropped, and row keys come out
    // sorted.
    std::string text = "Name,{{ City }},ignored\n";
    for (int i = 0; i < rows; ++i) text += "n" + std::to_string(i) + ",c,z\n";
    return text;
  };
  // 800 data rows are cut to the first 500, n0 to n499, with truncated true. Exactly 500 rows
  // gives truncated false.
  const std::string first = pick("import_bulk_csv", pickable("800.csv", csv_of(800)), {{"id", 0}});
  // rfind with position 0 only matches at the start, so this checks the answer's prefix.
  EXPECT_EQ(first.rfind(R"(ok {"rows":[{"city":"c","name":"n0"},)", 0), 0u) << first.substr(0, 80);
  EXPECT_NE(first.find(R"({"city":"c","name":"n499"}],"truncated":true})"), std::string::npos);
  EXPECT_EQ(last_request().filters, (std::vector<platform::FileFilter>{{"CSV", {"csv"}}}));
  const std::string exact = pick("import_bulk_csv", pickable("500.csv", csv_of(500)), {{"id", 0}});
  EXPECT_NE(exact.find(R"({"city":"c","name":"n499"}],"truncated":false})"), std::string::npos);
  // The dialog opens whatever the id; a template that is not there gives nothing.
  const std::size_t asked = dialogs_->requests().size();
  // The dialog opens even for an unknown template id, which then answers null.
  EXPECT_EQ(pick("import_bulk_csv", picks() / "500.csv", {{"id", 3}}), "ok null");
  EXPECT_EQ(dialogs_->requests().size(), asked + 1);
  EXPECT_EQ(pick("import_bulk_csv", std::nullopt, {{"id", 0}}), "ok null");
  // A file that is not valid UTF-8 answers null, like a cancel.
  EXPECT_EQ(pick("import_bulk_csv", pickable("bad.csv", "a\n\xff\n"), {{"id", 0}}), "ok null");

  EXPECT_EQ(pick("pick_bulk_output_folder", picks()), "ok \"" + picks().string() + "\"");
  EXPECT_EQ(last_request().kind, DialogRequest::Kind::ChooseFolder);
  EXPECT_EQ(pick("pick_bulk_output_folder", std::nullopt), "ok null");

  // Only an absolute path to an existing folder reaches the opener.
  for (const std::string& refused : {std::string("picks"), (home_.path() / "missing").string(),
                                    (picks() / "500.csv").string(), std::string("--help"), std::string()})
    EXPECT_EQ(call("open_bulk_output_folder", {{"destDir", refused}}), "ok false") << refused;
  EXPECT_TRUE(opener_->calls().empty());
  EXPECT_EQ(call("open_bulk_output_folder", {{"destDir", picks().string()}}), "ok true");
  EXPECT_EQ(opener_->calls(), (std::vector<platform::fake::RecordingOpener::Call>{
                                  {platform::fake::RecordingOpener::Call::Kind::Target, picks().string()}}));
  // An opener failure is answered false.
  opener_->fail_targets(platform::OpenError{platform::OpenError::Kind::Failed, "no handler", 4});
  EXPECT_EQ(call("open_bulk_output_folder", {{"destDir", picks().string()}}), "ok false");
}

// A CSV file past the largest pick used to answer as a cancel does, and the page showed
// nothing: it is told apart as too large, and a pipe, a device or a folder as no ordinary file.
// Any other refusal still answers nothing.
TEST_F(DocumentsOverHttp, ACsvFileLargerThanAnyPickIsAnsweredAsTooLarge) {
  start();
  ASSERT_NE(call("add_template_from_text", {{"name", "Letter"}, {"content", "{{name}}"}}).find("Success"),
            std::string::npos);
  // Sparse: its size is all that is ever looked at.
  const fs::path huge = pickable("huge.csv", "name\nAna\n");
  // 256 MiB plus one byte, sparse.
  fs::resize_file(huge, (std::uintmax_t{256} << 20) + 1);
  EXPECT_EQ(pick("import_bulk_csv", huge, {{"id", 0}}), R"(ok {"failure":"TooLarge"})");
  ASSERT_EQ(::mkfifo((picks() / "pipe.csv").c_str(), 0600), 0) << "a pipe nobody writes to";
  fs::create_directories(picks() / "folder.csv");
  // A FIFO, the /dev/null character device and a folder are each answered NotOrdinaryFile.
  for (const fs::path& odd : {picks() / "pipe.csv", fs::path("/dev/null"), picks() / "folder.csv"})
    EXPECT_EQ(pick("import_bulk_csv", odd, {{"id", 0}}), R"(ok {"failure":"NotOrdinaryFile"})") << odd;
  EXPECT_EQ(pick("import_bulk_csv", picks() / "gone.csv", {{"id", 0}}), "ok null");
  EXPECT_EQ(pick("import_bulk_csv", pickable("latin1.csv", "name\ncaf\xe9\n"), {{"id", 0}}), "ok null")
      << "no CSV text";
  // Even the too-large file answers null when the template id is unknown.
  EXPECT_EQ(pick("import_bulk_csv", huge, {{"id", 4}}), "ok null") << "no template, nothing to import for";
}

// A DOCX whose text elements nest cannot be filled; taken in, it was listed and then failed
// every fill. It is refused as unreadable when it is added, and nothing of it is kept.
TEST_F(DocumentsOverHttp, ADocxTemplateEveryFillWouldRefuseIsRefusedWhenAdded) {
  start();
  // A w:t element nested inside another w:t.
  const std::string nested = docx::make_docx("<w:p><w:r><w:t>Dear <w:t>{{client}}</w:t></w:t></w:r></w:p>");
  EXPECT_EQ(pick("add_template", pickable("Nested.docx", nested)), R"(ok {"outcome":"Failed","value":"TemplateUnparseable"})");
  EXPECT_EQ(call("get_templates"), "ok []");
  // The refusal leaves no entry and never creates the templates folder.
  EXPECT_FALSE(fs::exists(data() / "templates"));
}

// Resetting a locked store deletes only payloads named like stored templates: an id plus a docx or
// txt extension in any case. notes.md and 12.pdf stay.
TEST_F(DocumentsOverHttp, ResettingALockedTemplateStoreDeletesOnlyStoredTemplates) {
  have_a_data_key();
  documents::write_foreign_store(data() / "templates.json", "templates", R"({"items":[]})");
  for (const char* name : {"0.docx", "3.TXT", "notes.md", "12.pdf"}) write_file(data() / "templates" / name, "x");
  start();
  // After the reset the store is unlocked and empty, so a second reset is an error and the next
  // template gets id 0.
  EXPECT_EQ(call("reset_storage_issue", {{"store", "templates"}}), "ok null");
  EXPECT_EQ(files_in(data() / "templates"), (std::vector<std::string>{"12.pdf", "notes.md"}));
  EXPECT_EQ(call("get_storage_issues"), "ok []");
  EXPECT_EQ(call("reset_storage_issue", {{"store", "templates"}}), R"(error "templates is not locked")");
  EXPECT_NE(call("add_template_from_text", {{"name", "New"}, {"content", ""}}).find(R"("id":0,)"), std::string::npos);
  EXPECT_EQ(core::templates::TemplateStore::load(data() / "templates.json").items.size(), 1u);
}

}  // namespace
}  // namespace tavlo::test
