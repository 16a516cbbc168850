/*
 * Checks the document store: kinds by file extension, lookup by name, id allocation, open
 * counting, marking entries as encrypted, removal, and the JSON and encrypted file forms. The
 * tests assign items directly and then call the store's methods, so each expectation follows from
 * the order of that vector. The file test uses StoreDirTest's folder and the crypto module's
 * current_key, because save seals the pretty JSON under the documents context and load reverses
 * that.
 */
#include "core/documents/document_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/crypto/container.h"
#include "core/crypto/data_key.h"
#include "tests/support/store_dir.h"

namespace tavlo::core::documents {
namespace {

// Builds an entry whose file name is always the id plus .pdf, whatever the kind. added_ts is 100,
// and the format is EncryptedV1 unless one is passed. For example, entry(3, "F") gives file_name
// 3.pdf.
DocumentEntry entry(std::uint64_t id, std::string name, DocumentKind kind = DocumentKind::Pdf,
                    StorageFormat format = StorageFormat::EncryptedV1) {
  return DocumentEntry{id, std::move(name), std::to_string(id) + ".pdf", kind, 100, format};
}

TEST(DocumentKinds, FromExtension) {
  struct Case {
    const char* ext;
    std::optional<DocumentKind> kind;
  };
  // from_extension folds ASCII case and needs the whole extension, with no dot or spaces. pdf maps
  // to Pdf, six image names map to Image, and everything else gives nullopt.
  const Case cases[] = {
      {"pdf", DocumentKind::Pdf},    {"PDF", DocumentKind::Pdf},     {"pDf", DocumentKind::Pdf},
      {"png", DocumentKind::Image},  {"jpg", DocumentKind::Image},   {"JPG", DocumentKind::Image},
      {"jpeg", DocumentKind::Image}, {"HeIc", DocumentKind::Image},  {"heif", DocumentKind::Image},
      {"webp", DocumentKind::Image}, {"", std::nullopt},             {"gif", std::nullopt},
      {"tiff", std::nullopt},        {"docx", std::nullopt},         {"txt", std::nullopt},
      {"pdf ", std::nullopt},        {".pdf", std::nullopt},         {"pdfx", std::nullopt},
      {"ＰＤＦ", std::nullopt},      // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(from_extension(c.ext), c.kind) << c.ext;
}

TEST(DocumentFind, ExactBeatsSpacing) {
  DocumentStore s;
  s.items = {entry(0, "Tax form"), entry(1, "taxform"), entry(2, "Pasaporte de Núñez"), entry(3, "?!"),
             entry(4, "  ")};
  struct Case {
    const char* query;
    std::optional<std::uint64_t> id;
  };
  // find first looks for a name equal to the query after normalising case, accents and
  // punctuation. Only when no name is equal does it compare the two with all white space removed,
  // taking the first such name in items. That is why TAXFORM finds id 1 even though id 0 comes
  // first, and t a x f o r m finds id 0.
  const Case cases[] = {
      {"TAXFORM", 1},                        // exact after normalisation, though later
      {"tax  form", 0},                      // only without white space
      {"Tax form", 0},
      {"t a x f o r m", 0},                  // first of the spacing matches
      {"pasaporte de nunez", 2},
      {"PASAPORTE DE NÚÑEZ!", 2},
      {"pasaportedenunez", 2},
      {"... !!", std::nullopt},              // nothing left after stripping
      {"¿?", 3},                             // ...unless a name normalises to the same text
      {"passport", std::nullopt},
  };
  for (const auto& c : cases) {
    const DocumentEntry* e = s.find(c.query);
    if (c.id) {
      ASSERT_NE(e, nullptr) << c.query;
      EXPECT_EQ(e->id, *c.id) << c.query;
    } else {
      EXPECT_EQ(e, nullptr) << c.query;
    }
  }
}

TEST(DocumentFind, StripWhitespace) {
  // Removes Unicode white space beyond ASCII, such as the no-break, em, ideographic and narrow
  // no-break spaces and the next-line character.
  EXPECT_EQ(strip_whitespace("a b\tc\nd\u00a0e\u2003f\u3000g\u0085h\u202fi"), "abcdefghi");
  EXPECT_EQ(strip_whitespace("zero\u200bwidth"), "zero\u200bwidth");  // not White_Space
  EXPECT_EQ(strip_whitespace(" \r\n"), "");
}

TEST(DocumentStoreOps, CountersIdsAndMarks) {
  DocumentStore s;
  // With no items the first id is 0. Otherwise next_id is the largest id plus one rather than the
  // count, so ids 0, 5 and 2 give 6.
  EXPECT_EQ(s.next_id(), 0u);
  s.items = {entry(0, "a"), entry(5, "b", DocumentKind::Image, StorageFormat::Legacy), entry(2, "c")};
  EXPECT_EQ(s.next_id(), 6u);

  // Each call to record_opened raises lifetime_opened and appends the timestamp to open_log,
  // duplicates included.
  s.record_opened(50);
  s.record_opened(50);
  EXPECT_EQ(s.lifetime_opened, 2u);
  EXPECT_EQ(s.open_log, (std::vector<std::uint64_t>{50, 50}));

  // mark_encrypted returns true only when it changes a Legacy entry. An entry that is already
  // EncryptedV1 and an absent id both give false.
  EXPECT_FALSE(s.mark_encrypted(0));  // already
  EXPECT_FALSE(s.mark_encrypted(9));
  EXPECT_TRUE(s.mark_encrypted(5));
  EXPECT_EQ(s.items[1].storage_format, StorageFormat::EncryptedV1);
  EXPECT_FALSE(s.mark_encrypted(5));

  // remove returns the entry it took, or nothing when the id is absent. It leaves lifetime_opened
  // alone, and once id 5 is gone next_id falls back to 3.
  auto removed = s.remove(5);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->name, "b");
  EXPECT_FALSE(s.remove(5));
  EXPECT_EQ(s.next_id(), 3u);
  EXPECT_EQ(s.lifetime_opened, 2u);

  s.items.push_back(entry(2, "dup"));
  ASSERT_TRUE(s.remove(2));  // only the first with the id
  ASSERT_EQ(s.items.size(), 2u);
  EXPECT_EQ(s.items[1].name, "dup");

  DocumentStore top;
  // At the largest id, adding one would wrap around to 0, so next_id returns nullopt. One below
  // the largest id still yields the maximum.
  top.items = {entry(std::numeric_limits<std::uint64_t>::max(), "x")};
  EXPECT_EQ(top.next_id(), std::nullopt);  // no id is left: the adding code refuses
  top.items.front().id = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(top.next_id(), std::numeric_limits<std::uint64_t>::max());
}

TEST(DocumentStoreRead, Table) {
  struct Case {
    const char* json;
    bool parses;
  };
  // kind must be lower case or a one-key object with null, and file_name is required.
  // storage_format may be left out but must otherwise name a known variant. items may be absent
  // altogether.
  const Case cases[] = {
      {R"({"items":[{"id":0,"name":"a","file_name":"0.pdf","kind":"pdf","added_ts":1}]})", true},
      {R"({"items":[{"id":0,"name":"a","file_name":"0.pdf","added_ts":1}]})", false},  // no kind
      {R"({"items":[{"id":0,"name":"a","file_name":"0.pdf","kind":"PDF","added_ts":1}]})", false},
      {R"({"items":[{"id":0,"name":"a","file_name":"0.png","kind":{"image":null},"added_ts":1}]})", true},
      {R"({"items":[{"id":0,"name":"a","file_name":"0.png","kind":{"image":1},"added_ts":1}]})", false},
      {R"({"items":[{"id":0,"name":"a","file_name":"0.pdf","kind":"pdf","added_ts":1,"storage_format":"Encrypted"}]})", false},
      {R"({"items":[{"id":0,"name":"a","kind":"pdf","added_ts":1}]})", false},  // no file_name
      {R"({"lifetime_opened":3})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json::read<DocumentStore>(c.json).has_value(), c.parses) << c.json;
  // A storage_format that is left out reads as Legacy.
  EXPECT_EQ(json::read<DocumentStore>(cases[0].json)->items[0].storage_format, StorageFormat::Legacy);

  // The reply object: the six keys in order, with the two spellings of each enumeration.
  EXPECT_EQ(json::compact(entry(3, "Factura", DocumentKind::Image).to_json()),
            R"({"id":3,"name":"Factura","file_name":"3.pdf","kind":"image","added_ts":100,"storage_format":"EncryptedV1"})");
  EXPECT_EQ(json::compact(entry(3, "F", DocumentKind::Pdf, StorageFormat::Legacy).to_json()),
            R"({"id":3,"name":"F","file_name":"3.pdf","kind":"pdf","added_ts":100,"storage_format":"Legacy"})");
}

class DocumentStoreFile : public test::StoreDirTest {};

TEST_F(DocumentStoreFile, RoundTripThroughTheEncryptedFile) {
  const auto path = dir_ / kFileName;

  DocumentStore s;
  s.items = {entry(0, "Pasaporte de Núñez"), entry(1, "Recibo", DocumentKind::Image, StorageFormat::Legacy)};
  s.record_opened(77);
  // The saved bytes decrypt, with the current key and the documents context, to exactly the pretty
  // JSON of the store, and load gives back an equal store.
  ASSERT_TRUE(s.save(path));
  const std::string bytes = read_bytes(path);
  auto plain = crypto::decrypt(*crypto::current_key(), "documents", crypto::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), json::pretty(s.to_json()));
  EXPECT_EQ(DocumentStore::load(path), s);

  // The file is overwritten with plain JSON that has an invalid kind, and load then yields an
  // empty store instead of an error.
  std::ofstream(path, std::ios::trunc) << R"({"items":[{"id":0,"name":"a","file_name":"0.pdf","kind":"PDF","added_ts":1}]})";
  EXPECT_EQ(DocumentStore::load(path), DocumentStore{});
}

}  // namespace
}  // namespace tavlo::core::documents
