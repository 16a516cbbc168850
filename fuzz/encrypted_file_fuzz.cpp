// The readers of the user's encrypted files on arbitrary file content, with a fixed data key
// installed (input layout in encrypted_file_readers.h): the sealed container itself, the store
// files as each store loads them, and the payload files. Whatever the bytes:
//   - a container that opens seals again, under the same nonce, to the very same bytes;
//   - the magic probes agree with what the file begins with;
//   - a store value that loads survives its own save;
//   - a payload read gives what the file holds: the opened container, or a legacy payload
//     that, once migrated, reads back the same through the container;
//   - a label is never locked without a recorded storage issue saying why.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto/container.h"
#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/scoped_state.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/encrypted_file.h"
#include "fuzz/encrypted_file_readers.h"
#include "fuzz/expect.h"

namespace {

namespace fs = std::filesystem;
namespace crypto = tavlo::core::crypto;
namespace storage = tavlo::core::storage;
using tavlo::fuzz::FileReader;

// One private folder per process for the file under test, emptied after every input.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tavlo-fuzz-XXXXXX").string();
    TAVLO_FUZZ_EXPECT(::mkdtemp(pattern.data()) != nullptr);
    dir_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  void empty() const {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
  }

 private:
  fs::path dir_;
};

const Scratch& scratch() {
  static const Scratch s;
  return s;
}

void write_file(const fs::path& path, const crypto::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  TAVLO_FUZZ_EXPECT(out.good());
}

bool begins_with(const crypto::Bytes& bytes, const std::uint8_t* magic, std::size_t n) {
  return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

void expect_container_reseals(const FileReader& reader, const crypto::Bytes& container) {
  auto opened = crypto::decrypt(tavlo::fuzz::kFuzzKey, reader.label, container);
  if (!opened) return;
  std::array<std::uint8_t, crypto::kNonceSize> nonce;
  std::memcpy(nonce.data(), container.data() + crypto::kHeaderSize, nonce.size());
  auto again = crypto::detail::encrypt_with_nonce(tavlo::fuzz::kFuzzKey, reader.label, nonce,
                                                  opened->data(), opened->size());
  TAVLO_FUZZ_EXPECT(again.has_value() && *again == container);
}

void expect_probes_agree(const fs::path& path, const crypto::Bytes& content) {
  const auto store_magic = storage::file_has_encrypted_magic(path);
  TAVLO_FUZZ_EXPECT(store_magic.has_value() &&
                    *store_magic == begins_with(content, crypto::kMagic.data(), crypto::kMagic.size()));
  const auto raw_magic = storage::file_has_raw_encrypted_magic(path);
  TAVLO_FUZZ_EXPECT(raw_magic.has_value() &&
                    *raw_magic == begins_with(content, storage::kRawFileMagic.data(),
                                              storage::kRawFileMagic.size()));
}

void read_payload(const FileReader& reader, const fs::path& path, const crypto::Bytes& content) {
  using Kind = storage::MigratedRead::Kind;
  const bool must_be_encrypted = reader.kind == FileReader::Kind::EncryptedPayload;
  const bool has_magic =
      begins_with(content, storage::kRawFileMagic.data(), storage::kRawFileMagic.size());
  const auto read = storage::read_and_maybe_migrate_bytes(path, reader.label, must_be_encrypted);
  switch (read.kind) {
    case Kind::NotFound:
      TAVLO_FUZZ_FAIL("the file under test was not found");
    case Kind::Decrypted: {
      TAVLO_FUZZ_EXPECT(has_magic);
      const crypto::Bytes container(content.begin() + storage::kRawFileMagic.size(), content.end());
      const auto opened = crypto::decrypt(tavlo::fuzz::kFuzzKey, reader.label, container);
      TAVLO_FUZZ_EXPECT(opened.has_value() && *opened == read.bytes);
      break;
    }
    case Kind::Plaintext:
    case Kind::Migrated:
      TAVLO_FUZZ_EXPECT(!has_magic && !must_be_encrypted && read.bytes == content);
      if (read.kind == Kind::Migrated) {
        const auto again = storage::read_and_maybe_migrate_bytes(path, reader.label, true);
        TAVLO_FUZZ_EXPECT(again.kind == Kind::Decrypted && again.bytes == content);
      }
      break;
    case Kind::Unavailable:
      TAVLO_FUZZ_EXPECT(has_magic || must_be_encrypted);
      break;
  }
}

void expect_locks_explained(const FileReader& reader) {
  if (!crypto::is_locked(reader.label)) return;
  const auto issues = crypto::storage_issues();
  TAVLO_FUZZ_EXPECT(std::any_of(issues.begin(), issues.end(),
                                [&](const crypto::StorageIssue& i) { return i.label == reader.label; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& readers = tavlo::fuzz::file_readers();
  const FileReader& reader = readers[(data[0] & ~tavlo::fuzz::kSealFlag) % readers.size()];
  const crypto::Bytes content = (data[0] & tavlo::fuzz::kSealFlag)
                                    ? tavlo::fuzz::sealed_file(reader, data + 1, size - 1, data[0])
                                    : crypto::Bytes(data + 1, data + size);

  // Every input starts from an empty process state: no locks, no issues, the fixed key.
  const crypto::ScopedCryptoState state;
  crypto::set_data_key(tavlo::fuzz::kFuzzKey);

  const fs::path path = scratch().dir() / "file";
  write_file(path, content);
  expect_probes_agree(path, content);
  if (reader.kind == FileReader::Kind::Store) {
    expect_container_reseals(reader, content);
    reader.load(path);
  } else {
    if (content.size() >= storage::kRawFileMagic.size())
      expect_container_reseals(reader, crypto::Bytes(content.begin() + storage::kRawFileMagic.size(), content.end()));
    read_payload(reader, path, content);
  }
  expect_locks_explained(reader);
  scratch().empty();
  return 0;
}
