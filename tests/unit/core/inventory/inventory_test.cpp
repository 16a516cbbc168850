// The inventory of encrypted data: which payload files count as possibly encrypted, how the
// folders' index files decide it, and that only store files and payload folders count.
#include "core/inventory/inventory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/documents/document_store.h"
#include "core/recordings/recording_store.h"
#include "core/storage/encrypted_file.h"
#include "core/templates/template_kind.h"
#include "tests/support/temp_dir.h"

namespace tavlo::core::inventory {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first and writes in binary mode, so the bytes land exactly as given,
// embedded zeros included.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Built with an explicit length of 8 because the literal holds zero bytes, and the constructor
// that takes only a C string would stop at the first of them.
const std::string kRawMagic("\0TVERAW\0", 8);

TEST(Inventory, StoreFilesInTheirOrder) {
  // store_files only joins names onto the folder, so the path need not exist. The test fixes both
  // the twelve names and their order.
  const fs::path d = "/data";
  std::vector<fs::path> expected;
  for (const char* f : {"canvas.json", "todos.json", "contacts.json", "snippets.json", "documents.json",
                        "templates.json", "recordings.json", "stats.json", "dictionary.json", "cloud_history.json",
                        "settings.json", "usage_insights.json"})
    expected.push_back(d / f);
  EXPECT_EQ(store_files(d), expected);
}

TEST(Inventory, APayloadFolderByItsIndex) {
  struct Case {
    const char* name;
    const char* index;  // null: no index file
    std::string file;
    std::string content;
    bool expected;
  };
  // A payload file counts as possibly encrypted unless a readable index lists it by file_name. An
  // index that is missing, has no items, is not JSON or is sealed gives no list, so every payload
  // counts. A file whose name the predicate rejects counts only when it starts with kRawMagic, and
  // so does a listed payload that starts with it.
  const Case cases[] = {
      {"plain payload, no index", nullptr, "7.pdf", "%PDF", true},
      {"plain payload listed", R"({"items":[{"file_name":"7.pdf"}]})", "7.pdf", "%PDF", false},
      {"plain payload listed under another name", R"({"items":[{"file_name":"8.pdf"}]})", "7.pdf", "%PDF", true},
      {"index without items", R"({"lifetime_opened":2})", "7.pdf", "%PDF", true},
      {"index not JSON", "{not json", "7.pdf", "%PDF", true},
      {"encrypted index", "TVE\x01\xff\xfe sealed", "7.pdf", "%PDF", true},
      {"a file that is no payload", nullptr, "notes.pdf", "%PDF", false},
      {"no payload by name, but sealed", R"({"items":[]})", "notes.pdf", kRawMagic + "sealed", true},
      {"listed but sealed", R"({"items":[{"file_name":"7.pdf"}]})", "7.pdf", kRawMagic + "sealed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own temporary folder, so no file from an earlier row is left behind.
    test::TempDir dir;
    if (c.index) write(dir / "documents.json", c.index);
    write(dir / "documents" / c.file, c.content);
    auto found = dir_has_encrypted_files(dir / "documents", dir / "documents.json", documents::is_supported_extension);
    // The result carries an error on failure, and its text is shown if one appears.
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, c.expected);
  }

  test::TempDir dir;
  EXPECT_FALSE(*dir_has_encrypted_files(dir / "documents", dir / "documents.json", documents::is_supported_extension))
      << "a missing folder holds nothing";
  // The encrypted index answers before the folder is looked at.
  write(dir / "documents.json", "TVE\x01\xff");
  EXPECT_TRUE(*dir_has_encrypted_files(dir / "documents", dir / "documents.json", documents::is_supported_extension));
}

TEST(Inventory, OnlyStoreFilesAndPayloadFoldersCount) {
  test::TempDir dir;
  // Only the known store files and the payload folders are inspected. A model file with a
  // sealed-looking start, the diagnostics files and an unlisted top-level json file leave the
  // answer false.
  write(dir / "models" / "ggml-base.bin", "TVE\x01 looks sealed but is a model");
  write(dir / "diagnostics" / "install_id", "00c0ffee12345678");
  write(dir / "diagnostics" / "pending" / "1-a.json", kRawMagic);
  write(dir / "scratchpad.json", "TVE\x01");
  EXPECT_FALSE(*encrypted_data_exists(dir.path()));

  // One sealed store file is enough on its own.
  write(dir / "usage_insights.json", "TVE\x01 sealed");
  EXPECT_TRUE(*encrypted_data_exists(dir.path()));
  fs::remove(dir / "usage_insights.json");
  // Each step changes the same folder, so the answer follows each change. An unlisted recording
  // counts, listing it in recordings.json clears it, and a template payload with no templates.json
  // counts again.
  write(dir / "recordings" / "recording-1700000000.wav", "RIFF");
  EXPECT_TRUE(*encrypted_data_exists(dir.path())) << "a recording the missing index does not list";
  write(dir / "recordings.json", R"({"items":[{"file_name":"recording-1700000000.wav"}]})");
  EXPECT_FALSE(*encrypted_data_exists(dir.path()));
  write(dir / "templates" / "3.docx", "PK");
  EXPECT_TRUE(*encrypted_data_exists(dir.path()));
}

TEST(Inventory, PayloadNames) {
  // A payload name is an unsigned decimal id that fits in 64 bits, with at most one leading plus,
  // followed by a dot and a supported extension in any case.
  for (const char* n : {"0.pdf", "7.PNG", "12.jpg", "12.jpeg", "3.heic", "3.heif", "3.webp", "+7.pdf"})
    EXPECT_TRUE(documents::is_supported_extension(n)) << n;
  for (const char* n : {"7", ".pdf", "7.", "7.doc", "-7.pdf", "++7.pdf", "+.pdf", "+-7.pdf", " 7.pdf", "+ 7.pdf",
                        "7a.pdf", "7.pdf.7.pdf", "18446744073709551616.pdf", "+18446744073709551616.pdf"})
    EXPECT_FALSE(documents::is_supported_extension(n)) << n;
  // The largest 64-bit value is still accepted, and the plus sign is dropped from the parsed id.
  EXPECT_EQ(documents::stored_file_id("18446744073709551615.pdf"), 18446744073709551615u);
  EXPECT_EQ(documents::stored_file_id("+7.pdf"), 7u);

  // Template payloads follow the same id rule, with docx or txt in any case.
  for (const char* n : {"1.docx", "1.DOCX", "2.txt", "2.Txt", "+7.txt"}) EXPECT_TRUE(templates::is_supported_extension(n)) << n;
  for (const char* n : {"1.doc", "1.csv", "1.md", "1.", "x.txt"}) EXPECT_FALSE(templates::is_supported_extension(n)) << n;
  EXPECT_EQ(templates::from_extension("Docx"), templates::TemplateKind::Docx);
  EXPECT_EQ(templates::from_extension(""), std::nullopt);

  // A recording name must be recording-, then at least one digit, then .wav in lower case, with
  // nothing after it.
  for (const char* n : {"recording-1.wav", "recording-1700000000.wav"}) EXPECT_TRUE(recordings::is_recording_file_name(n)) << n;
  for (const char* n : {"recording-.wav", "recording-1.WAV", "recording-1a.wav", "Recording-1.wav", "recording-1.wav.tmp",
                        "recording--1.wav"})
    EXPECT_FALSE(recordings::is_recording_file_name(n)) << n;
}

}  // namespace
}  // namespace tavlo::core::inventory
