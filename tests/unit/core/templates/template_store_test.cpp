/*
 * Exercises the template catalogue: choosing a kind from a file extension, issuing ids, keeping
 * only a template's own variables among remembered values, counting generated documents, and
 * finding a template by a spoken name. The JSON reader is checked for which entries it accepts,
 * and the writer for its key order. A saved store is read back through the encrypted container. On
 * load, a bad entry empties the store, and a plaintext file is rewritten encrypted, with its
 * templates still returned if that rewrite fails; save is refused while the label is locked.
 */
#include "core/templates/template_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/crypto/container.h"
#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/scoped_state.h"
#include "core/crypto/storage_issues.h"
#include "tests/support/store_dir.h"
#include "tests/support/temp_dir.h"

namespace tavlo::core::templates {
namespace {

// Every entry made here declares the variables client and date, so the value filters below keep
// those two names and drop the rest; the file name follows id and kind, 7 giving 7.docx.
TemplateEntry entry(std::uint64_t id, std::string name, TemplateKind kind = TemplateKind::Docx) {
  TemplateEntry e;
  e.id = id;
  e.name = std::move(name);
  e.file_name = std::to_string(id) + (kind == TemplateKind::Docx ? ".docx" : ".txt");
  e.original_file_name = "orig.docx";
  e.kind = kind;
  e.variables = {"client", "date"};
  e.added_ts = 100;
  return e;
}

TEST(TemplateKinds, FromExtension) {
  struct Case {
    const char* ext;
    std::optional<TemplateKind> kind;
  };
  // Matching ignores case, but only docx and txt are known; doc, csv, md and an empty extension
  // give no kind.
  const Case cases[] = {{"docx", TemplateKind::Docx}, {"DOCX", TemplateKind::Docx}, {"Docx", TemplateKind::Docx},
                        {"txt", TemplateKind::Text},  {"TXT", TemplateKind::Text},   {"csv", std::nullopt},
                        {"doc", std::nullopt},        {"md", std::nullopt},          {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(from_extension(c.ext), c.kind) << c.ext;
}

TEST(TemplateStoreOps, IdsMarksValuesAndCounts) {
  TemplateStore s;
  EXPECT_EQ(s.next_id(), 0u);
  s.items = {entry(0, "a"), entry(7, "b")};
  // next_id is one past the highest id, not the count: ids 0 and 7 give 8.
  EXPECT_EQ(s.next_id(), 8u);

  // True only when the entry changed; a second call on id 7, or an unknown id, returns false.
  EXPECT_TRUE(s.mark_encrypted(7));
  EXPECT_FALSE(s.mark_encrypted(7));
  EXPECT_FALSE(s.mark_encrypted(3));

  // Names are compared exactly against the template's variables, so Date is dropped along with
  // other.
  EXPECT_TRUE(s.set_last_values(0, {{"client", "Ann"}, {"other", "dropped"}, {"Date", "dropped"}}));
  EXPECT_FALSE(s.set_last_values(3, {{"x", "y"}}));
  EXPECT_EQ(s.items[0].last_values, (Values{{"client", "Ann"}})) << "only the template's own variables are kept";
  EXPECT_TRUE(s.set_last_bulk_rows(7, {{{"client", "A"}}, {}}));
  EXPECT_FALSE(s.set_last_bulk_rows(3, {}));
  EXPECT_EQ(s.items[1].last_bulk_rows.size(), 2u);

  // The first argument is a count and the second a timestamp: zero records nothing, while 3 at 60
  // then 1 at 70 give a lifetime total of 4 and one log entry per document, 60, 60, 60, 70.
  s.record_generated(0, 50);
  EXPECT_EQ(s.lifetime_generated, 0u);
  EXPECT_TRUE(s.generated_log.empty());
  s.record_generated(3, 60);
  s.record_generated(1, 70);
  EXPECT_EQ(s.lifetime_generated, 4u);
  EXPECT_EQ(s.generated_log, (std::vector<std::uint64_t>{60, 60, 60, 70}));

  // remove hands back the removed entry and returns nothing for an id already gone; it does not
  // reduce the lifetime total.
  auto removed = s.remove(7);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->name, "b");
  EXPECT_FALSE(s.remove(7));
  EXPECT_EQ(s.next_id(), 1u);  // the highest id is issued again
  EXPECT_EQ(s.lifetime_generated, 4u);
}

// A bulk request's rows may carry any names at all; kept whole, one wide request made
// templates.json megabytes long and every later start-up and listing slow.
TEST(TemplateStoreOps, LastBulkRowsKeepOnlyTheTemplatesVariables) {
  TemplateStore s;
  s.items = {entry(0, "a")};
  // A row left with no known names remains as an empty map, so the third row stays and the row
  // count is kept at three.
  EXPECT_TRUE(s.set_last_bulk_rows(0, {{{"client", "Ann"}, {"other", "dropped"}, {"Date", "dropped"}},
                                       {{"date", "May 4"}},
                                       {{"unknown", "dropped"}}}));
  EXPECT_EQ(s.items[0].last_bulk_rows,
            (std::vector<Values>{{{"client", "Ann"}}, {{"date", "May 4"}}, {}}))
      << "every row stays, with the template's own variables only";
}

TEST(TemplateStoreOps, FindBySpokenName) {
  TemplateStore s;
  // Lookup ignores case, spaces, punctuation and accents: in voice finds Invoice, invoice2024
  // finds Invoice (2024), and carta de nunez finds Carta de Núñez. A blank query finds ?!, a name
  // with nothing left once punctuation is dropped.
  s.items = {entry(0, "Invoice"), entry(1, "Invoice (2024)"), entry(2, "?!"), entry(3, "Carta de Núñez")};
  struct Case {
    const char* query;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {"  INVOICE  ", 0}, {"in voice", 0},          {"invoice 2024", 1}, {"invoice2024", 1},
      {"", 2},            {"  ", 2},                {"carta de nunez", 3}, {"cartadenúñez", 3},
      {"receipt", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = s.find(c.query);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.query;
  }
  TemplateStore without_punctuation_name;
  without_punctuation_name.items = {entry(0, "Invoice")};
  EXPECT_FALSE(without_punctuation_name.find(""));  // never in the second pass
}

TEST(TemplateStoreRead, Table) {
  // A complete entry that the cases add to or cut from. Each of these fails the whole read: a
  // missing added_ts or original_file_name, kind doc, an unknown storage_format, a non-string or
  // null last_values, a repeated key, an array as a row, or trailing text. Unknown keys, absent
  // top-level fields and trailing whitespace are accepted.
  const std::string e = R"("id":0,"name":"a","file_name":"0.docx","original_file_name":"a.docx","kind":"docx","variables":["x"],"added_ts":1)";
  struct Case {
    std::string json;
    bool parses;
  };
  const Case cases[] = {
      {"{\"items\":[{" + e + "}]}", true},
      {"{}", true},
      {"{\"lifetime_generated\":3}", true},
      {"{\"items\":[{" + e + ",\"last_values\":{\"x\":\"1\"},\"last_bulk_rows\":[{\"x\":\"2\"},{}],\"storage_format\":\"EncryptedV1\",\"extra\":5}]}", true},
      {R"({"items":[{"id":0,"name":"a","file_name":"0.docx","original_file_name":"a.docx","kind":"docx","variables":["x"]}]})", false},
      {R"({"items":[{"id":0,"name":"a","file_name":"0.docx","original_file_name":"a.docx","kind":"doc","variables":[],"added_ts":1}]})", false},
      {R"({"items":[{"id":0,"name":"a","file_name":"0.docx","kind":"docx","variables":[],"added_ts":1}]})", false},
      {"{\"items\":[{" + e + ",\"storage_format\":\"Encrypted\"}]}", false},
      {"{\"items\":[{" + e + ",\"last_values\":{\"x\":1}}]}", false},
      {"{\"items\":[{" + e + ",\"last_values\":null}]}", false},
      {"{\"items\":[{" + e + ",\"last_values\":{\"x\":\"1\",\"x\":\"2\"}}]}", false},
      {"{\"items\":[{" + e + ",\"last_bulk_rows\":[[\"x\"]]}]}", false},
      {"{\"items\":[{" + e + ",\"id\":1}]}", false},
      {"{\"items\":[{" + e + "}]} x", false},
      {"{\"items\":[{" + e + "}]}  \n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json::read<TemplateStore>(c.json).has_value(), c.parses) << c.json;

  // Optional fields that are left out read as the Legacy format and as empty remembered values.
  const auto read = json::read<TemplateStore>(cases[0].json);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->items[0].storage_format, StorageFormat::Legacy);
  EXPECT_TRUE(read->items[0].last_values.empty());
  EXPECT_TRUE(read->items[0].last_bulk_rows.empty());
  EXPECT_EQ(read->items[0].kind, TemplateKind::Docx);
}

TEST(TemplateStoreWrite, KeysInDeclarationOrder) {
  TemplateEntry t = entry(3, "Carta", TemplateKind::Text);
  t.last_values = {{"b", "2"}, {"a", "1"}};
  t.last_bulk_rows = {{{"a", "x"}}};
  // Keys come out in a fixed order ending with storage_format, and last_values is written sorted
  // by name, although it was set as b then a.
  EXPECT_EQ(json::compact(t.to_json()),
            R"({"id":3,"name":"Carta","file_name":"3.txt","original_file_name":"orig.docx","kind":"text",)"
            R"("variables":["client","date"],"added_ts":100,"last_values":{"a":"1","b":"2"},)"
            R"("last_bulk_rows":[{"a":"x"}],"storage_format":"Legacy"})");
  TemplateStore s;
  // An empty store still writes all three top-level keys.
  EXPECT_EQ(json::compact(s.to_json()), R"({"items":[],"lifetime_generated":0,"generated_log":[]})");
}

class TemplateStoreFile : public test::StoreDirTest {};

// The saved bytes decrypt under the name templates to exactly the store's pretty JSON, and load
// returns an equal store, remembered values and generation log included.
TEST_F(TemplateStoreFile, RoundTripThroughTheEncryptedFile) {
  const auto path = dir_ / kFileName;
  TemplateStore s;
  s.items = {entry(0, "Factura"), entry(1, "Nota", TemplateKind::Text)};
  s.items[0].last_values = {{"client", "Ann & Co"}};
  s.items[1].last_bulk_rows = {{{"date", "1"}}, {{"date", "2"}}};
  s.record_generated(2, 99);
  ASSERT_TRUE(s.save(path));
  const std::string bytes = read_bytes(path);
  auto plain = crypto::decrypt(*crypto::current_key(), "templates", crypto::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), json::pretty(s.to_json()));
  EXPECT_EQ(TemplateStore::load(path), s);
}

TEST_F(TemplateStoreFile, DamagedFilesLoadEmpty) {
  const auto path = dir_ / kFileName;
  // No failure is reported: load yields a default store.
  EXPECT_EQ(TemplateStore::load(path), TemplateStore{});  // missing
  // One entry without added_ts, or with kind doc, empties the whole store.
  write_text(path, R"({"items":[{"id":0,"name":"a","file_name":"0.docx","original_file_name":"a","kind":"docx","variables":[]},)"
                   R"({"id":1,"name":"b","file_name":"1.docx","original_file_name":"b","kind":"docx","variables":[],"added_ts":1}]})");
  EXPECT_EQ(TemplateStore::load(path), TemplateStore{});
  write_text(path, R"({"items":[{"id":0,"name":"a","file_name":"0.docx","original_file_name":"a","kind":"doc","variables":[],"added_ts":1}]})");
  EXPECT_EQ(TemplateStore::load(path), TemplateStore{});
}

// A plaintext JSON file still loads, defaulting to the Legacy format. load replaces it on disk
// with an encrypted file that starts with TVE, holds the same JSON and loads back unchanged.
TEST_F(TemplateStoreFile, PlaintextFileIsMigratedEncrypted) {
  const auto path = dir_ / kFileName;
  const std::string legacy =
      R"({"items":[{"id":4,"name":"Old","file_name":"4.txt","original_file_name":"Old.txt","kind":"text","variables":["a"],"added_ts":9}],"lifetime_generated":2})";
  write_text(path, legacy);
  const TemplateStore loaded = TemplateStore::load(path);
  ASSERT_EQ(loaded.items.size(), 1u);
  EXPECT_EQ(loaded.items[0].name, "Old");
  EXPECT_EQ(loaded.items[0].storage_format, StorageFormat::Legacy);
  EXPECT_EQ(loaded.lifetime_generated, 2u);
  const std::string bytes = read_bytes(path);
  ASSERT_TRUE(bytes.starts_with("TVE"));
  auto plain = crypto::decrypt(*crypto::current_key(), "templates", crypto::Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), json::pretty(loaded.to_json()));
  EXPECT_EQ(TemplateStore::load(path), loaded);
}

// When sealing is impossible, the templates already parsed are still returned, the plaintext file
// is kept byte for byte, and the failure is left in storage_issues.
TEST(TemplateStoreMigration, FailedRewriteStillReturnsTheTemplates) {
  crypto::ScopedCryptoState no_key;  // the rewrite cannot seal without a data key
  test::TempDir tmp;
  const auto path = tmp.path() / kFileName;
  const std::string legacy =
      R"({"items":[{"id":0,"name":"Kept","file_name":"0.docx","original_file_name":"k.docx","kind":"docx","variables":[],"added_ts":1}]})";
  std::ofstream(path, std::ios::binary) << legacy;
  const TemplateStore loaded = TemplateStore::load(path);
  ASSERT_EQ(loaded.items.size(), 1u);
  EXPECT_EQ(loaded.items[0].name, "Kept");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), legacy);  // left as it was
  EXPECT_FALSE(crypto::storage_issues().empty());
}

// A data key is set so that only the lock on kLabel stands in the way; save returns an error
// naming templates is locked and creates no file.
TEST(TemplateStoreSave, RefusedWhileTheLabelIsLocked) {
  crypto::ScopedCryptoState state;
  crypto::set_data_key(crypto::random_key());
  test::TempDir tmp;
  const auto path = tmp.path() / kFileName;
  crypto::lock_store(kLabel);
  TemplateStore s;
  s.items = {entry(0, "a")};
  const auto saved = s.save(path);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().text().find("templates is locked"), std::string::npos) << saved.error().text();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tavlo::core::templates
