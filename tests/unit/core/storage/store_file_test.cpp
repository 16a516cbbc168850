/*
 * Exercises load_store and save_store on a small Shelf type through the encrypted file layer. The
 * tests cover: saves sealing pretty JSON under a label; plaintext files being migrated to sealed
 * form on load when a key is present; and files that do not parse being kept as hidden
 * ".shelf.json.unparsed-" siblings, sealed and never in cleartext. When a file cannot be decrypted
 * with the key, or its copy cannot be kept, the label is locked; later saves are then refused and
 * leave the file untouched. Each test gets its own crypto state and temporary folder from the
 * StoreProcedure fixture, and installs a key with with_key only where it needs one.
 */
#include "core/storage/store_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/scoped_state.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/atomic_write.h"
#include "tests/unit/core/storage/test_dir.h"

namespace tavlo::core::storage {
namespace {

using crypto::Bytes;
using crypto::StorageIssue;
using testing_support::bytes_of;
using testing_support::entries;
using testing_support::mode_of;
using testing_support::read_bytes;
using testing_support::TestDir;
using testing_support::with_key;
using testing_support::write_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A small store with one required and one defaulted field.
struct Shelf {
  std::string name;
  std::vector<std::uint64_t> items;
  // name is required and items defaults to empty, so {"name":"old"} loads with no items, while a
  // wrong type for name makes the whole file fail to parse.
  static Shelf from_json(const json::ObjectReader& r) {
    return {r.required<std::string>("name"), r.defaulted<std::vector<std::uint64_t>>("items", {})};
  }
  // Writes name before items; the migration test expects this order in the re-serialised file.
  json::Json to_json() const {
    json::Json j = json::Json::object();
    j["name"] = name;
    j["items"] = items;
    return j;
  }
  bool operator==(const Shelf&) const = default;
};

// Fallback passed to load_store and returned whenever the file does not parse or cannot be opened.
const Shelf kEmpty{"empty", {}};

class StoreProcedure : public ::testing::Test {
 protected:
  crypto::ScopedCryptoState crypto_state;
  // Keeps only the hidden copies of shelf.json; entries returns names sorted.
  std::vector<std::string> unparsed_copies() const {
    std::vector<std::string> out;
    for (const auto& n : entries(dir.path()))
      if (n.starts_with(".shelf.json.unparsed-")) out.push_back(n);
    return out;
  }
  TestDir dir;
  // Initialised from dir, so dir must stay declared above this member.
  std::filesystem::path path = dir / "shelf.json";
};

TEST_F(StoreProcedure, SaveWritesPrettyJsonSealedUnderTheLabel) {
  const auto key = with_key();
  // A non-ASCII name must survive the save and reload unchanged.
  ASSERT_TRUE(save_store(path, "shelf", Shelf{"ñandú", {1, 2}}));
  // Decrypts with the same label; the plaintext is pretty JSON with two-space indentation.
  EXPECT_EQ(*crypto::decrypt(key, "shelf", read_bytes(path)),
            bytes_of("{\n  \"name\": \"ñandú\",\n  \"items\": [\n    1,\n    2\n  ]\n}"));
  EXPECT_EQ(load_store(path, "shelf", kEmpty), (Shelf{"ñandú", {1, 2}}));
}

TEST_F(StoreProcedure, LegacyPlaintextMigratesAndReadsBackDecrypted) {
  with_key();
  // Out-of-order fields and an unknown key, written in plaintext as a legacy file.
  write_bytes(path, bytes_of("{\"items\":[3],\"name\":\"old\",\"unknown\":true}"));
  EXPECT_EQ(load_store(path, "shelf", kEmpty), (Shelf{"old", {3}}));

  // The file now decrypts with the installed key, so the load rewrote it sealed.
  auto read = read_private_encrypted(path, "shelf");
  ASSERT_EQ(read.kind, EncryptedRead::Kind::Decrypted);
  // Normalised: re-serialised in declaration order, the unknown key gone.
  EXPECT_EQ(read.bytes, bytes_of("{\n  \"name\": \"old\",\n  \"items\": [\n    3\n  ]\n}"));
  // The migrated file is 0600.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(load_store(path, "shelf", kEmpty), (Shelf{"old", {3}}));
  EXPECT_THAT(crypto::storage_issues(), IsEmpty());
}

TEST_F(StoreProcedure, LegacyPlaintextWithoutAKeyLoadsButStaysPlain) {
  write_bytes(path, bytes_of("{\"name\":\"old\"}"));
  // With no key installed, the plaintext still loads, but it cannot be re-sealed.
  EXPECT_EQ(load_store(path, "shelf", kEmpty), (Shelf{"old", {}}));
  // The file is left exactly as it was.
  EXPECT_EQ(read_bytes(path), bytes_of("{\"name\":\"old\"}"));
  EXPECT_THAT(crypto::storage_issues(),
              ElementsAre(StorageIssue{"shelf", "encryption key unavailable — change not persisted"}));
  // Missing key is recorded as an issue, not as a lock, so later saves are not blocked by a lock.
  EXPECT_FALSE(crypto::is_locked("shelf"));
}

TEST_F(StoreProcedure, UnparsedPlainFileIsKeptBesideSealedAndLeftInPlace) {
  const auto key = with_key();
  const Bytes original = bytes_of("{\"name\": 5}");  // valid JSON, wrong type
  write_bytes(path, original);
  // The wrong type for name makes the load fall back to kEmpty.
  EXPECT_EQ(load_store(path, "shelf", kEmpty), kEmpty);
  // The original file stays in place; only a copy is added beside it.
  EXPECT_EQ(read_bytes(path), original);
  const auto copies = unparsed_copies();
  ASSERT_EQ(copies.size(), 1u);
  // Sealed under the store's label: the cleartext does not outlive the migration.
  const Bytes kept = read_bytes(dir / copies[0]);
  // The copy is not the cleartext; it decrypts under the "shelf" label back to the original bytes.
  EXPECT_NE(kept, original);
  auto opened = crypto::decrypt(key, "shelf", kept);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, original);
  EXPECT_EQ(mode_of(dir / copies[0]), 0600u);
  EXPECT_FALSE(crypto::is_locked("shelf"));
  EXPECT_THAT(crypto::storage_issues(), IsEmpty());

  // The next save replaces the file; the copy keeps the user's bytes.
  ASSERT_TRUE(save_store(path, "shelf", Shelf{"new", {}}));
  // The save replaces shelf.json but leaves the copy byte for byte.
  EXPECT_EQ(read_bytes(dir / copies[0]), kept);
}

TEST_F(StoreProcedure, UnparsedDecryptedFileIsKeptStillSealed) {
  const auto key = with_key();
  // Correctly sealed under the current key, but its plaintext is not JSON.
  const Bytes sealed = *crypto::encrypt(key, "shelf", bytes_of("not json"));
  write_bytes(path, sealed);
  EXPECT_EQ(load_store(path, "shelf", kEmpty), kEmpty);
  const auto copies = unparsed_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_bytes(dir / copies[0]), sealed);  // never the plaintext
  // The store file itself also stays sealed and unchanged.
  EXPECT_EQ(read_bytes(path), sealed);
  EXPECT_FALSE(crypto::is_locked("shelf"));
  EXPECT_THAT(crypto::storage_issues(), IsEmpty());
}

TEST_F(StoreProcedure, UnparsedFileThatCannotBeKeptLocksTheLabel) {
  with_key();
  const Bytes original = bytes_of("{ broken");
  write_bytes(path, original);
  // Every rename in the atomic write layer now fails with ENOSPC, so keeping the copy fails.
  set_before_rename_hook_for_tests([](const std::filesystem::path&) { return ENOSPC; });
  EXPECT_EQ(load_store(path, "shelf", kEmpty), kEmpty);
  // The hook is cleared at once so later steps and tests rename normally.
  set_before_rename_hook_for_tests(nullptr);
  // A copy that could not be kept locks the label, and an issue beginning "couldn't keep a copy"
  // is recorded.
  EXPECT_TRUE(crypto::is_locked("shelf"));
  ASSERT_EQ(crypto::storage_issues().size(), 1u);
  EXPECT_TRUE(crypto::storage_issues()[0].reason.starts_with("couldn't keep a copy"));
  // The locked label refuses the save, so the unparsed original is not overwritten.
  EXPECT_FALSE(save_store(path, "shelf", Shelf{"x", {}}));
  EXPECT_EQ(read_bytes(path), original);
}

TEST_F(StoreProcedure, ForeignKeyLocksAndLaterSaveIsRefusedUnchanged) {
  with_key();
  // Sealed under a different random key with the same label, so the installed key cannot open it.
  const Bytes foreign = *crypto::encrypt(crypto::random_key(), "shelf", bytes_of("{\"name\":\"x\"}"));
  write_bytes(path, foreign);
  EXPECT_EQ(load_store(path, "shelf", kEmpty), kEmpty);
  EXPECT_TRUE(crypto::is_locked("shelf"));
  auto w = save_store(path, "shelf", Shelf{"overwrite", {}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "shelf is locked pending storage-key resolution");
  EXPECT_EQ(read_bytes(path), foreign);
  // No copy is made for a file that failed only to decrypt.
  EXPECT_THAT(unparsed_copies(), IsEmpty());
}

TEST_F(StoreProcedure, NoKeySaveIsRefusedWithAnIssueAndNotLocked) {
  // No key was installed in this test.
  auto w = save_store(path, "shelf", Shelf{"x", {}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "no encryption key available");
  // A missing key gives an issue but no lock, unlike a foreign key.
  EXPECT_FALSE(crypto::is_locked("shelf"));
  EXPECT_THAT(crypto::storage_issues(),
              ElementsAre(StorageIssue{"shelf", "encryption key unavailable — change not persisted"}));
  // Nothing is written at all.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tavlo::core::storage
