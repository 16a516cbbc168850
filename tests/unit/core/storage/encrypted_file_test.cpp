/*
 * Tests encrypted storage. write_private_encrypted and read_private_encrypted seal and open whole
 * stores under a label; write_private_encrypted_bytes and read_and_maybe_migrate_bytes do the same
 * for payload files that begin with kRawFileMagic; the magic probes and
 * inventory::encrypted_data_exists look at files without opening them. Reads and writes share
 * crypto state: the data key, a lock per label and a list of storage issues. A read that finds a
 * file it cannot open locks that label, and a locked label refuses later saves, so the file on
 * disk stays untouched. A ScopedCryptoState is made per test, and per table row where needed, so
 * locks and issues do not carry over.
 */
#include "core/storage/encrypted_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/scoped_state.h"
#include "core/crypto/storage_issues.h"
#include "core/inventory/inventory.h"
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
using ::testing::UnorderedElementsAre;

// The reason recorded when a container cannot be opened even though a key is set; it is the same
// for a wrong key and for damaged bytes.
constexpr std::string_view kAuthText =
    "authentication failed (wrong key, corruption, tampering, or store-identity mismatch)";

class EncryptedFiles : public ::testing::Test {
 protected:
  void TearDown() override { set_before_rename_hook_for_tests(nullptr); }
  // Lays out a payload file the way the payload writer does, the raw magic followed by the
  // container from encrypt, so a test can plant files sealed under any key.
  Bytes payload_file(const crypto::Key& key, std::string_view label, std::string_view payload) {
    Bytes out(kRawFileMagic.begin(), kRawFileMagic.end());
    auto sealed = crypto::encrypt(key, label, bytes_of(payload));
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
  }
  crypto::ScopedCryptoState crypto_state;
  TestDir dir;
};

TEST_F(EncryptedFiles, StoreWriteSealsUnderTheLabelAndReadsBack) {
  const auto key = with_key();
  const auto path = dir / "todos.json";
  crypto::record_storage_issue("tasks", "ciphertext truncated");
  // The issue recorded beforehand must be gone after the save. The file is the bare container with
  // no raw magic, since decrypt opens all of it under 'tasks', and the read returns both the plain
  // bytes and the sealed bytes found on disk.
  ASSERT_TRUE(write_private_encrypted(path, "tasks", bytes_of("{\"items\": []}")));
  EXPECT_THAT(crypto::storage_issues(), IsEmpty());  // success clears every issue of the label
  EXPECT_EQ(mode_of(path), 0600u);
  const Bytes on_disk = read_bytes(path);
  EXPECT_EQ(*crypto::decrypt(key, "tasks", on_disk), bytes_of("{\"items\": []}"));

  auto r = read_private_encrypted(path, "tasks");
  EXPECT_EQ(r.kind, EncryptedRead::Kind::Decrypted);
  EXPECT_EQ(r.bytes, bytes_of("{\"items\": []}"));
  EXPECT_EQ(r.sealed, on_disk);
}

TEST_F(EncryptedFiles, StoreReadKinds) {
  EXPECT_EQ(read_private_encrypted(dir / "absent.json", "tasks").kind, EncryptedRead::Kind::Missing);
  // With no key set, any content that does not start with 'TVE' reads as Plaintext: empty, the
  // short 'TV', JSON, and 'TVx', which differs only in the third byte. None of these lock the
  // label or record an issue.
  for (std::string_view plain : {"", "TV", "{\"a\":1}", "TVx"}) {
    write_bytes(dir / "p.json", bytes_of(plain));
    auto r = read_private_encrypted(dir / "p.json", "tasks");
    EXPECT_EQ(r.kind, EncryptedRead::Kind::Plaintext) << plain;
    EXPECT_EQ(r.bytes, bytes_of(plain));
  }
  EXPECT_THAT(crypto::storage_issues(), IsEmpty());
  EXPECT_FALSE(crypto::is_locked("tasks"));
}

TEST_F(EncryptedFiles, ForeignContainerLocksAndRefusesLaterSaves) {
  with_key();
  const auto path = dir / "todos.json";
  // Sealed under a different random key, so opening it fails authentication.
  const auto foreign = crypto::encrypt(crypto::random_key(), "tasks", bytes_of("{}"));
  write_bytes(path, *foreign);

  EXPECT_EQ(read_private_encrypted(path, "tasks").kind, EncryptedRead::Kind::Locked);
  EXPECT_TRUE(crypto::is_locked("tasks"));
  EXPECT_THAT(crypto::storage_issues(), ElementsAre(StorageIssue{"tasks", std::string(kAuthText)}));

  // The locked label refuses the save before anything is written: the error has no OS code, the
  // foreign bytes stay, and no second issue is added.
  auto w = write_private_encrypted(path, "tasks", bytes_of("{\"items\": []}"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "tasks is locked pending storage-key resolution");
  EXPECT_EQ(w.error().os_error(), 0);
  EXPECT_EQ(read_bytes(path), *foreign);
  EXPECT_THAT(crypto::storage_issues(), ElementsAre(StorageIssue{"tasks", std::string(kAuthText)}));
}

TEST_F(EncryptedFiles, DamagedContainersLockWithTheirOwnText) {
  struct Case {
    std::string bytes;
    std::string reason;
  };
  // Each kind of damage has its own reason: the magic alone is truncated, version byte 2 is
  // unsupported, and version 1 followed by 20 junk bytes fails authentication.
  const Case cases[] = {
      {"TVE", "ciphertext truncated"},
      {std::string("TVE\x02", 4) + "rest", "unsupported format version 2"},
      {std::string("TVE\x01", 4) + std::string(20, 'z'), std::string(kAuthText)},
  };
  for (const auto& c : cases) {
    crypto::ScopedCryptoState fresh;
    with_key();
    write_bytes(dir / "canvas.json", bytes_of(c.bytes));
    EXPECT_EQ(read_private_encrypted(dir / "canvas.json", "notes").kind, EncryptedRead::Kind::Locked);
    EXPECT_TRUE(crypto::is_locked("notes"));
    EXPECT_THAT(crypto::storage_issues(), ElementsAre(StorageIssue{"notes", c.reason}));
  }
}

TEST_F(EncryptedFiles, EncryptedStoreWithoutAKeyLocks) {
  // No key is set, so an actual container cannot be opened; unlike plaintext, which needs no key,
  // this locks the label.
  write_bytes(dir / "stats.json", *crypto::encrypt(crypto::random_key(), "stats", bytes_of("{}")));
  EXPECT_EQ(read_private_encrypted(dir / "stats.json", "stats").kind, EncryptedRead::Kind::Locked);
  EXPECT_TRUE(crypto::is_locked("stats"));
  EXPECT_THAT(crypto::storage_issues(),
              ElementsAre(StorageIssue{"stats", "no encryption key available"}));
}

TEST_F(EncryptedFiles, UnreadableStoreIsLockedNotMissing) {
  with_key();
  // A folder in the file's place: it exists, but reading it fails.
  std::filesystem::create_directories(dir / "todos.json");
  EXPECT_EQ(read_private_encrypted(dir / "todos.json", "tasks").kind, EncryptedRead::Kind::Locked);
  EXPECT_TRUE(crypto::is_locked("tasks"));
  EXPECT_THAT(crypto::storage_issues(),
              ElementsAre(StorageIssue{"tasks", "read failed: " + std::string(std::strerror(EISDIR))}));
  auto w = write_private_encrypted(dir / "todos.json", "tasks", bytes_of("{}"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "tasks is locked pending storage-key resolution");
}

TEST_F(EncryptedFiles, SaveWithoutAKeyIsRefusedWithAnIssueButNotLocked) {
  const auto path = dir / "todos.json";
  write_bytes(path, bytes_of("previous"));
  // Without a key, the save fails before touching the disk: the old plaintext stays and no
  // temporary is left behind. An issue is recorded, but the label is not locked.
  auto w = write_private_encrypted(path, "tasks", bytes_of("{}"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "no encryption key available");
  EXPECT_THAT(crypto::storage_issues(),
              ElementsAre(StorageIssue{"tasks", "encryption key unavailable — change not persisted"}));
  EXPECT_FALSE(crypto::is_locked("tasks"));
  EXPECT_EQ(read_bytes(path), bytes_of("previous"));
  EXPECT_THAT(entries(dir.path()), ElementsAre("todos.json"));
}

TEST_F(EncryptedFiles, OnlyTheLatestWriteFailureIsShownAndSuccessClearsAll) {
  with_key();
  const auto path = dir / "todos.json";
  int injected = EACCES;
  // The hook returns whatever injected holds, so each try below fails with a chosen errno or, at
  // 0, succeeds.
  set_before_rename_hook_for_tests([&](const std::filesystem::path&) { return injected; });

  ASSERT_FALSE(write_private_encrypted(path, "tasks", bytes_of("1")));
  crypto::record_storage_issue("tasks", "no encryption key available");
  crypto::record_storage_issue("notes", "write failed: permission denied");
  EXPECT_TRUE(crypto::has_retryable_write_issue("tasks"));

  injected = ENOSPC;
  auto w = write_private_encrypted(path, "tasks", bytes_of("2"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().os_error(), ENOSPC);
  // Only the latest write failure of 'tasks' is listed: storage full replaces permission denied,
  // while the unrelated key issue of 'tasks' and the issue of 'notes' stay.
  EXPECT_THAT(crypto::storage_issues(),
              UnorderedElementsAre(StorageIssue{"tasks", "write failed: storage full"},
                                   StorageIssue{"tasks", "no encryption key available"},
                                   StorageIssue{"notes", "write failed: permission denied"}));

  injected = 0;
  ASSERT_TRUE(write_private_encrypted(path, "tasks", bytes_of("3")));
  // Success clears every issue of 'tasks', the key issue too, but leaves the 'notes' issue.
  EXPECT_THAT(crypto::storage_issues(),
              ElementsAre(StorageIssue{"notes", "write failed: permission denied"}));
}

TEST_F(EncryptedFiles, PayloadWriteIsMagicThenContainer) {
  const auto key = with_key();
  const auto path = dir / "recordings" / "r1.wav";
  const Bytes payload = bytes_of("RIFF....WAVE");
  // The missing 'recordings' folder is created. The file is the 8-byte raw magic and then the
  // container, which here is 32 bytes longer than the payload; the bytes after the magic decrypt
  // under the file's label.
  ASSERT_TRUE(write_private_encrypted_bytes(path, "recording/r1.wav", payload));
  const Bytes on_disk = read_bytes(path);
  ASSERT_GE(on_disk.size(), 8u);
  EXPECT_EQ(Bytes(on_disk.begin(), on_disk.begin() + 8), Bytes(kRawFileMagic.begin(), kRawFileMagic.end()));
  EXPECT_EQ(on_disk.size(), 8 + payload.size() + 32);
  EXPECT_EQ(*crypto::decrypt(key, "recording/r1.wav", on_disk.data() + 8, on_disk.size() - 8), payload);
  EXPECT_EQ(mode_of(path), 0600u);
}

// The payload reader, one row per situation.
TEST_F(EncryptedFiles, PayloadReaderTable) {
  using Kind = MigratedRead::Kind;
  // Each row sets whether a key exists, whether the label is locked beforehand and whether the
  // file must already be encrypted, plants a file, and gives the expected kind, returned bytes,
  // issue reasons, lock state and disk contents.
  struct Case {
    std::string name;
    bool key;
    bool locked_before;
    bool must_be_encrypted;
    std::function<void(const std::filesystem::path&, const crypto::Key&)> prepare;
    Kind kind;
    std::string returned;  // the bytes handed back
    std::vector<std::string> reasons;
    bool locked_after;
    std::string on_disk;  // "sealed" = magic + container of `returned`; "same" = unchanged
  };
  const std::string legacy = "1234567";  // 7 bytes: too short to carry the magic
  auto plain_file = [&](const std::filesystem::path& p, const crypto::Key&) { write_bytes(p, bytes_of(legacy)); };
  auto sealed_file = [&](const std::filesystem::path& p, const crypto::Key& k) {
    write_bytes(p, payload_file(k, "document/4", "%PDF-1.7"));
  };
  auto foreign_file = [&](const std::filesystem::path& p, const crypto::Key&) {
    write_bytes(p, payload_file(crypto::random_key(), "document/4", "%PDF-1.7"));
  };
  auto folder = [](const std::filesystem::path& p, const crypto::Key&) { std::filesystem::create_directories(p); };
  auto nothing = [](const std::filesystem::path&, const crypto::Key&) {};

  // The reason given when must_be_encrypted is set but the file lacks the raw magic.
  const std::string missing_magic = "expected encrypted format but its magic is missing (corrupted?)";
  // A plaintext file is sealed in place (Migrated) only when there is a key and the label is
  // unlocked; with the label locked or no key, the plaintext is still returned, and only the
  // no-key case records an issue. Files that cannot be opened lock the label and return nothing,
  // while an unreadable path is Unavailable without a lock.
  const Case cases[] = {
      {"absent", true, false, false, nothing, Kind::NotFound, "", {}, false, ""},
      {"encrypted", true, false, true, sealed_file, Kind::Decrypted, "%PDF-1.7", {}, false, "same"},
      {"encrypted, no key", false, false, false, sealed_file, Kind::Unavailable, "",
       {"no encryption key available"}, true, "same"},
      {"encrypted, other key", true, false, false, foreign_file, Kind::Unavailable, "",
       {std::string(kAuthText)}, true, "same"},
      {"legacy, must be encrypted", true, false, true, plain_file, Kind::Unavailable, "",
       {missing_magic}, true, "same"},
      {"legacy, migrated", true, false, false, plain_file, Kind::Migrated, legacy, {}, false, "sealed"},
      {"legacy, label locked", true, true, false, plain_file, Kind::Plaintext, legacy, {}, true, "same"},
      {"legacy, no key", false, false, false, plain_file, Kind::Plaintext, legacy,
       {"encryption key unavailable — change not persisted"}, false, "same"},
      {"unreadable", true, false, false, folder, Kind::Unavailable, "",
       {"read failed: " + std::string(std::strerror(EISDIR))}, false, ""},
  };
  const auto key = crypto::random_key();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crypto::ScopedCryptoState fresh;
    if (c.key) crypto::set_data_key(key);
    if (c.locked_before) crypto::lock_store("document/4");
    // Each row gets its own file, named by its index in cases, so a folder made by one row cannot
    // clash with another row's file.
    const auto path = dir / ("payload-" + std::to_string(&c - cases));
    c.prepare(path, key);
    // Kept to compare against in rows marked 'same'; a folder or a missing path counts as empty.
    const Bytes before = std::filesystem::is_regular_file(path) ? read_bytes(path) : Bytes{};

    auto r = read_and_maybe_migrate_bytes(path, "document/4", c.must_be_encrypted);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.bytes, bytes_of(c.returned));
    std::vector<std::string> reasons;
    for (const auto& i : crypto::storage_issues()) {
      EXPECT_EQ(i.label, "document/4");
      reasons.push_back(i.reason);
    }
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(crypto::is_locked("document/4"), c.locked_after);
    if (c.on_disk == "same") {
      EXPECT_EQ(read_bytes(path), before);
    }
    // A migrated file must now be the magic plus a container of the old bytes, and a read that
    // requires encryption then opens it as Decrypted, so it is not migrated a second time.
    if (c.on_disk == "sealed") {
      const Bytes now = read_bytes(path);
      ASSERT_GE(now.size(), 8u);
      EXPECT_EQ(Bytes(now.begin(), now.begin() + 8), Bytes(kRawFileMagic.begin(), kRawFileMagic.end()));
      EXPECT_EQ(*crypto::decrypt(key, "document/4", now.data() + 8, now.size() - 8), bytes_of(c.returned));
      // A second read finds it encrypted.
      EXPECT_EQ(read_and_maybe_migrate_bytes(path, "document/4", true).kind, Kind::Decrypted);
    }
  }
}

// The store probe matches 'TVE' whatever follows it, while the raw probe needs all 8 bytes of
// kRawFileMagic, so 7 are not enough, and a raw file does not count as a store. A missing file
// gives false, while a folder gives an error rather than a value.
TEST_F(EncryptedFiles, MagicProbes) {
  struct Case {
    std::string content;
    bool store;
    bool raw;
  };
  // The raw magic as a string, so rows can cut it short or append to it.
  const std::string raw(reinterpret_cast<const char*>(kRawFileMagic.data()), kRawFileMagic.size());
  const Case cases[] = {
      {"", false, false},
      {"TV", false, false},
      {"TVE", true, false},
      {"TVE\x01more", true, false},
      {raw.substr(0, 7), false, false},
      {raw, false, true},
      {raw + "TVE\x01", false, true},
      {"{\"items\":[]}", false, false},
  };
  for (const auto& c : cases) {
    write_bytes(dir / "f", bytes_of(c.content));
    EXPECT_EQ(*file_has_encrypted_magic(dir / "f"), c.store) << c.content;
    EXPECT_EQ(*file_has_raw_encrypted_magic(dir / "f"), c.raw) << c.content;
  }
  EXPECT_FALSE(*file_has_encrypted_magic(dir / "absent"));
  EXPECT_FALSE(*file_has_raw_encrypted_magic(dir / "absent"));
  std::filesystem::create_directories(dir / "folder");
  EXPECT_FALSE(file_has_encrypted_magic(dir / "folder"));
  EXPECT_FALSE(file_has_raw_encrypted_magic(dir / "folder"));
}

// Only certain names are looked at: plaintext stores, a legacy recording and store magic under an
// unrelated name all give false. A store named templates.json with the store magic, or a sealed
// payload under documents, gives true.
TEST_F(EncryptedFiles, EncryptedDataExists) {
  EXPECT_FALSE(*inventory::encrypted_data_exists(dir / "not-there"));
  write_bytes(dir / "settings.json", bytes_of("{\"cleanup_mode\":\"raw\"}"));
  std::filesystem::create_directories(dir / "recordings");
  write_bytes(dir / "recordings" / "a.wav", bytes_of("RIFF legacy"));
  write_bytes(dir / "unrelated.bin", bytes_of("TVE\x01 not a store"));
  EXPECT_FALSE(*inventory::encrypted_data_exists(dir.path()));

  write_bytes(dir / "templates.json", bytes_of("TVE\x01..."));
  EXPECT_TRUE(*inventory::encrypted_data_exists(dir.path()));
  std::filesystem::remove(dir / "templates.json");

  std::filesystem::create_directories(dir / "documents");
  write_bytes(dir / "documents" / "7", payload_file(crypto::random_key(), "document/7", "x"));
  EXPECT_TRUE(*inventory::encrypted_data_exists(dir.path()));
  std::filesystem::remove(dir / "documents" / "7");

  // A store name that cannot be read means the question cannot be answered.
  std::filesystem::create_directories(dir / "stats.json");
  // The result itself is tested, not its value, so this checks that it holds an error, which
  // happens when stats.json is a folder.
  EXPECT_FALSE(inventory::encrypted_data_exists(dir.path()));
}

}  // namespace
}  // namespace tavlo::core::storage
