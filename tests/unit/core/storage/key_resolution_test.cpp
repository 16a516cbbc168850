/*
 * Checks resolve_data_key against a table of key-store and data-folder states. Each row prepares a
 * MemoryKeyStore and a temporary folder, then runs the resolution with
 * inventory::encrypted_data_exists as the data check. It then compares three things: the outcome,
 * the one "keychain" storage issue the row expects (if any), and the key installed in the process
 * crypto state. The store item is snapshotted before resolving so the NoKey rows can show that
 * nothing was stored or replaced. A last test shows that, once no key resolves, an encrypted file
 * on disk can be neither read nor overwritten.
 */
#include "core/storage/key_resolution.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/base64.h"
#include "core/crypto/data_key.h"
#include "core/crypto/scoped_state.h"
#include "core/crypto/storage_issues.h"
#include "core/inventory/inventory.h"
#include "core/storage/encrypted_file.h"
#include "platform/fake/memory_key_store.h"
#include "tests/unit/core/storage/test_dir.h"

namespace tavlo::core::storage {

// Beside the enum's namespace, where GoogleTest looks for it.
static void PrintTo(KeyResolution r, std::ostream* os) {
  // Every enumerator returns early; a value outside them falls through and prints as its integer,
  // so a failure message stays readable.
  switch (r) {
    case KeyResolution::Loaded: *os << "Loaded"; return;
    case KeyResolution::Created: *os << "Created"; return;
    case KeyResolution::NoKey: *os << "NoKey"; return;
  }
  *os << "KeyResolution(" << static_cast<int>(r) << ")";
}

namespace {

using platform::KeyStoreError;
using platform::fake::MemoryKeyStore;
using testing_support::bytes_of;
using testing_support::TestDir;
using testing_support::write_bytes;

// Deterministic key with bytes 0x40, 0x41, 0x42 and so on. Loaded rows expect exactly this key;
// Created rows expect a key different from it, which shows a fresh key was made rather than a
// stored one read back.
crypto::Key fixed_key() {
  crypto::Key k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x40 + i);
  return k;
}

// One table row. prepare runs on the store and folder before resolution. reason is the text of the
// single issue expected under "keychain"; empty means no issue at all is expected.
struct Row {
  std::string name;
  std::function<void(MemoryKeyStore&, const std::filesystem::path&)> prepare;
  KeyResolution outcome;
  std::string reason;  // under "keychain"; empty when none
};

// GoogleTest uses this overload to print a parameter in failure messages, so rows show as name,
// outcome and reason.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name << " (";
  PrintTo(row.outcome, os);
  if (!row.reason.empty()) *os << ", \"" << row.reason << "\"";
  *os << ")";
}

// The crypto_state member gives each row its own scoped crypto state, so a key installed by one
// row is not seen by the next.
class KeyResolutionRows : public ::testing::TestWithParam<Row> {
 protected:
  crypto::ScopedCryptoState crypto_state;
};

TEST_P(KeyResolutionRows, Resolves) {
  const Row& row = GetParam();
  TestDir dir;
  MemoryKeyStore store;
  row.prepare(store, dir.path());
  // Taken after prepare, so the NoKey branch can check that resolution neither wrote nor replaced
  // the item the row set up.
  const auto before = store.peek(kKeyService, kKeyAccount);

  EXPECT_EQ(resolve_data_key(store, dir.path(), inventory::encrypted_data_exists), row.outcome);

  std::vector<crypto::StorageIssue> expected;
  // At most one issue is expected, always under the "keychain" label.
  if (!row.reason.empty()) expected.push_back({"keychain", row.reason});
  EXPECT_EQ(crypto::storage_issues(), expected);

  switch (row.outcome) {
    case KeyResolution::Loaded:
      ASSERT_TRUE(crypto::current_key());
      EXPECT_EQ(*crypto::current_key(), fixed_key());
      // Loading an existing key must not write it back to the store.
      EXPECT_EQ(store.store_calls(), 0);
      break;
    case KeyResolution::Created: {
      ASSERT_TRUE(crypto::current_key());
      // A created key must be persisted: the item must be valid base64 decoding to exactly the
      // installed key's bytes.
      const auto stored = store.peek(kKeyService, kKeyAccount);
      ASSERT_TRUE(stored);
      const auto decoded = crypto::base64_decode(*stored);
      ASSERT_TRUE(decoded);
      const crypto::Key key = *crypto::current_key();
      EXPECT_EQ(*decoded, crypto::Bytes(key.begin(), key.end()));
      EXPECT_NE(*crypto::current_key(), fixed_key());
      break;
    }
    case KeyResolution::NoKey:
      EXPECT_FALSE(crypto::current_key());
      // Compares optionals, so a row with no item must still have none and a row with a malformed
      // item must keep it as it was.
      EXPECT_EQ(store.peek(kKeyService, kKeyAccount), before);  // nothing stored or replaced
      break;
  }
}

void put_key(MemoryKeyStore& s, std::string_view text) { s.put(kKeyService, kKeyAccount, text); }
// Base64 of the whole fixed key: the well-formed stored value the Loaded and StoreUnreachable rows
// use.
std::string key_text() { return crypto::base64_encode(fixed_key().data(), fixed_key().size()); }

// Each row is one startup situation. Only an empty item slot, with data that is absent or only
// plaintext, leads to Created.
const Row kRows[] = {
    {"StoredKeyIsLoaded",
     [](MemoryKeyStore& s, const std::filesystem::path&) { put_key(s, key_text()); },
     KeyResolution::Loaded, ""},
    {"StoredKeyOfWrongLength",
     [](MemoryKeyStore& s, const std::filesystem::path&) {
       // Encodes only the first 31 bytes, a length this row expects to be rejected as malformed
       // rather than loaded.
       put_key(s, crypto::base64_encode(fixed_key().data(), 31));
     },
     KeyResolution::NoKey, "stored key is malformed"},
    {"StoredKeyNotBase64",
     [](MemoryKeyStore& s, const std::filesystem::path&) { put_key(s, key_text() + "\n"); },
     KeyResolution::NoKey, "stored key is malformed"},
    {"KeyUnderAnotherAccountIsNotUsed",
     [](MemoryKeyStore& s, const std::filesystem::path&) { s.put(kKeyService, "other", key_text()); },
     KeyResolution::Created, ""},
    {"NoItemNoDataCreatesAKey", [](MemoryKeyStore&, const std::filesystem::path&) {},
     KeyResolution::Created, ""},
    {"NoItemButLegacyPlainDataCreatesAKey",
     [](MemoryKeyStore&, const std::filesystem::path& d) {
       // Plaintext legacy data does not count as encrypted, so a new key may still be created.
       write_bytes(d / "todos.json", bytes_of("{\"items\":[]}"));
     },
     KeyResolution::Created, ""},
    {"NoItemButAnEncryptedStore",
     [](MemoryKeyStore&, const std::filesystem::path& d) {
       // The row's expected outcome treats this file as encrypted data, so no key is created
       // without the one it may need.
       write_bytes(d / "canvas.json", bytes_of("TVE\x01 sealed"));
     },
     KeyResolution::NoKey, "encryption key missing (existing data may depend on it)"},
    {"NoItemButAnEncryptedPayload",
     [](MemoryKeyStore&, const std::filesystem::path& d) {
       std::filesystem::create_directories(d / "recordings");
       // A payload beginning with kRawFileMagic, placed in a subfolder, also counts as encrypted
       // data.
       crypto::Bytes b(kRawFileMagic.begin(), kRawFileMagic.end());
       write_bytes(d / "recordings" / "r.wav", b);
     },
     KeyResolution::NoKey, "encryption key missing (existing data may depend on it)"},
    {"NoItemAndDataCannotBeChecked",
     [](MemoryKeyStore&, const std::filesystem::path& d) {
       // A folder where settings.json should be a file; this row expects the data check to fail,
       // and resolution then refuses to create a key.
       std::filesystem::create_directories(d / "settings.json");
     },
     KeyResolution::NoKey, "couldn't determine if encrypted data exists"},
    {"NewKeyCannotBePersisted",
     [](MemoryKeyStore& s, const std::filesystem::path&) {
       // Only writes fail. A key that cannot be persisted is not installed either, as the NoKey
       // branch checks.
       s.fail_stores(KeyStoreError{KeyStoreError::Kind::Failed, "collection is locked"});
     },
     KeyResolution::NoKey, "couldn't persist a new key"},
    {"StoreUnreachable",
     [](MemoryKeyStore& s, const std::filesystem::path&) {
       put_key(s, key_text());
       // A valid key is present, but reads fail as Unreachable, so it is not loaded and no
       // replacement is made.
       s.fail_reads(KeyStoreError{KeyStoreError::Kind::Unreachable, "no bus"});
     },
     KeyResolution::NoKey, "unreachable at startup"},
    {"StoreFailsOtherwise",
     [](MemoryKeyStore& s, const std::filesystem::path&) {
       // A Failed read maps to a different reason than Unreachable.
       s.fail_reads(KeyStoreError{KeyStoreError::Kind::Failed, "timeout"});
     },
     KeyResolution::NoKey, "temporarily unavailable"},
};

// Rows are named by their name field, which must therefore be a valid and unique test name.
INSTANTIATE_TEST_SUITE_P(Rows, KeyResolutionRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return info.param.name; });

TEST(KeyResolution, WithoutAKeyNothingOnDiskChanges) {
  crypto::ScopedCryptoState crypto_state;
  TestDir dir;
  // Sealed with a random key that the store never holds, so the store stays empty while encrypted
  // data exists.
  const auto sealed = crypto::encrypt(crypto::random_key(), "tasks", bytes_of("{}"));
  write_bytes(dir / "todos.json", *sealed);
  MemoryKeyStore store;
  // The existing encrypted file forces NoKey.
  ASSERT_EQ(resolve_data_key(store, dir.path(), inventory::encrypted_data_exists), KeyResolution::NoKey);
  // Without a key the sealed file reads as Locked, not as missing or corrupt.
  EXPECT_EQ(read_private_encrypted(dir / "todos.json", "tasks").kind, EncryptedRead::Kind::Locked);
  // The write is refused rather than done in plaintext.
  EXPECT_FALSE(write_private_encrypted(dir / "todos.json", "tasks", bytes_of("{\"items\":[]}")));
  // The sealed bytes are still exactly as written.
  EXPECT_EQ(testing_support::read_bytes(dir / "todos.json"), *sealed);
}

}  // namespace
}  // namespace tavlo::core::storage
