/*
 * Reads and writes sealed store files and payload files. Every write goes through write_sealed,
 * which refuses a locked label, takes the current data key, encrypts under the label, prepends the
 * raw-file magic for payloads, writes atomically and then updates the label's recorded issues.
 * Reads go through read_file and sort the bytes by their leading magic into missing, plain,
 * decrypted or unusable. Most read failures record an issue and lock the label, so later writes
 * for that label are refused by write_sealed. The payload read calls write_sealed itself to
 * re-encrypt a legacy file in place.
 */
#include "core/storage/encrypted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/atomic_write.h"
#include "core/storage/fd.h"
#include "core/storage/nul_free.h"
#include "core/storage/write_failure.h"

namespace tavlo::core::storage {
namespace {

constexpr std::string_view kKeyUnavailable = "encryption key unavailable — change not persisted";
constexpr std::string_view kNoKey = "no encryption key available";
constexpr std::string_view kMissingMagic =
    "expected encrypted format but its magic is missing (corrupted?)";

// Only ENOENT counts as absence; every other open or read error is treated by the callers as a
// real failure.
bool is_not_found(const IoError& e) { return e.os_error() == ENOENT; }

bool begins_with(const crypto::Bytes& b, const std::uint8_t* magic, std::size_t n) {
  return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

// Seals and writes `prefix` + container; the shared body of the store and payload writes.
IoStatus write_sealed(const std::filesystem::path& path, std::string_view label,
                      const std::uint8_t* data, std::size_t size, bool raw_magic) {
  // The lock is checked before the key is fetched, and nothing is recorded here, so the issue that
  // caused the lock stays as it was.
  if (crypto::is_locked(label))
    return Err(IoError::other(std::string(label) + " is locked pending storage-key resolution"));
  const auto key = crypto::current_key();
  if (!key) {
    crypto::record_storage_issue(label, kKeyUnavailable);
    return Err(IoError::other(std::string(kNoKey)));
  }
  // The label is bound into the seal; the reads pass the same label to decrypt.
  auto sealed = crypto::encrypt(*key, label, data, size);
  if (!sealed) {
    crypto::record_storage_issue(label, "encrypt failed: " + crypto::to_string(sealed.error()));
    return Err(IoError::encrypt_failed(sealed.error()));
  }
  crypto::Bytes bytes;
  // Payload form: magic, then container, built in a single allocation. An 8-byte magic and a
  // 100-byte container give 108 bytes.
  if (raw_magic) {
    bytes.reserve(kRawFileMagic.size() + sealed->size());
    bytes.insert(bytes.end(), kRawFileMagic.begin(), kRawFileMagic.end());
    bytes.insert(bytes.end(), sealed->begin(), sealed->end());
  } else {
    bytes = std::move(*sealed);
  }
  // The label's earlier write issues are cleared before the new reason is recorded. The target
  // file itself is left as it was by the failed atomic write.
  if (auto w = write_atomic(path, std::move(bytes)); !w) {
    crypto::clear_write_issues_for(label);
    crypto::record_storage_issue(label,
                                 write_failure_reason(classify_write_error(w.error()), w.error()));
    return w;
  }
  // Issues recorded under the label are cleared only once a sealed file is on disk.
  crypto::clear_storage_issues_for(label);
  return {};
}

}  // namespace

Result<crypto::Bytes, IoError> read_file(const std::filesystem::path& path, std::optional<std::size_t> limit) {
  // c_str() would silently cut the path at the NUL, so such a path is refused before open.
  if (!nul_free(path.native())) return Err(IoError::other(std::string(kNulInPath)));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Err(IoError::from_errno(errno));
  crypto::Bytes out;
  struct stat st {};
  // With a limit the file's size does not matter, so nothing is reserved. Without one, the stat
  // size is only a hint: a file that grows is still read to end of file.
  if (!limit && ::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    std::size_t want = sizeof buf;
    if (limit) {
      // Example: with a limit of 8, the first read asks for 8 bytes; if it returns 5, the next
      // asks for 3. A limit of 0 gives an empty result without reading.
      if (out.size() >= *limit) break;
      want = std::min(want, *limit - out.size());
    }
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      // An interrupted read is retried with the same request.
      if (errno == EINTR) continue;
      return Err(IoError::from_errno(errno));
    }
    // End of file; an empty file gives an empty vector.
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}


IoStatus write_private_encrypted(const std::filesystem::path& path, std::string_view label,
                                 crypto::Bytes plaintext) {
  // Both overloads write the store form, which has no raw-file magic.
  return write_sealed(path, label, plaintext.data(), plaintext.size(), false);
}

IoStatus write_private_encrypted(const std::filesystem::path& path, std::string_view label,
                                 std::string_view plaintext) {
  return write_sealed(path, label, reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                      plaintext.size(), false);
}

IoStatus write_private_encrypted_bytes(const std::filesystem::path& path, std::string_view label,
                                       const crypto::Bytes& payload) {
  // The payload form; the raw-file magic is what read_and_maybe_migrate_bytes looks for.
  return write_sealed(path, label, payload.data(), payload.size(), true);
}

EncryptedRead read_private_encrypted(const std::filesystem::path& path, std::string_view label) {
  using Kind = EncryptedRead::Kind;
  auto file = read_file(path);
  if (!file) {
    if (is_not_found(file.error())) return {Kind::Missing, {}, {}};
    // Treating this as missing would let the next save replace a file we never saw.
    crypto::record_storage_issue(label, "read failed: " + file.error().text());
    crypto::lock_store(label);
    return {Kind::Locked, {}, {}};
  }
  auto& bytes = *file;
  // A file shorter than the magic, including an empty one, is returned as Plaintext.
  if (!begins_with(bytes, crypto::kMagic.data(), crypto::kMagic.size()))
    return {Kind::Plaintext, std::move(bytes), {}};
  const auto key = crypto::current_key();
  if (!key) {
    crypto::record_storage_issue(label, kNoKey);
    crypto::lock_store(label);
    return {Kind::Locked, {}, {}};
  }
  auto plain = crypto::decrypt(*key, label, bytes);
  if (!plain) {
    crypto::record_storage_issue(label, plain.error().to_string());
    crypto::lock_store(label);
    return {Kind::Locked, {}, {}};
  }
  return {Kind::Decrypted, std::move(*plain), std::move(bytes)};
}

MigratedRead read_and_maybe_migrate_bytes(const std::filesystem::path& path, std::string_view label,
                                          bool must_be_encrypted) {
  using Kind = MigratedRead::Kind;
  auto file = read_file(path);
  if (!file) {
    if (is_not_found(file.error())) return {Kind::NotFound, {}};
    crypto::record_storage_issue(label, "read failed: " + file.error().text());
    return {Kind::Unavailable, {}};
  }
  auto& bytes = *file;
  // Payload files are recognised only by the raw-file magic. decrypt is given the bytes after it.
  if (begins_with(bytes, kRawFileMagic.data(), kRawFileMagic.size())) {
    const auto key = crypto::current_key();
    if (!key) {
      crypto::record_storage_issue(label, kNoKey);
      crypto::lock_store(label);
      return {Kind::Unavailable, {}};
    }
    auto plain = crypto::decrypt(*key, label, bytes.data() + kRawFileMagic.size(),
                                 bytes.size() - kRawFileMagic.size());
    if (!plain) {
      crypto::record_storage_issue(label, plain.error().to_string());
      crypto::lock_store(label);
      return {Kind::Unavailable, {}};
    }
    return {Kind::Decrypted, std::move(*plain)};
  }
  // When the entry says the file is encrypted, missing magic locks the label instead of being
  // taken as legacy data.
  if (must_be_encrypted) {
    crypto::record_storage_issue(label, kMissingMagic);
    crypto::lock_store(label);
    return {Kind::Unavailable, {}};
  }
  // A legacy payload: hand it back in every case, re-encrypted on disk when we can.
  if (crypto::is_locked(label)) return {Kind::Plaintext, std::move(bytes)};
  // A failed re-encryption still returns the plaintext. write_sealed has recorded why, and the
  // file on disk is unchanged.
  if (auto w = write_sealed(path, label, bytes.data(), bytes.size(), true); !w)
    return {Kind::Plaintext, std::move(bytes)};
  return {Kind::Migrated, std::move(bytes)};
}

Result<bool, IoError> file_has_encrypted_magic(const std::filesystem::path& path) {
  auto file = read_file(path);
  if (!file) {
    // An absent file is false; a file too short for the magic is false through begins_with.
    if (is_not_found(file.error())) return false;
    return Err(file.error());
  }
  return begins_with(*file, crypto::kMagic.data(), crypto::kMagic.size());
}

Result<bool, IoError> file_has_raw_encrypted_magic(const std::filesystem::path& path) {
  // Only the magic's length is read, so a large payload is never loaded. The store probe above
  // reads the whole file.
  auto head = read_file(path, kRawFileMagic.size());
  if (!head) {
    if (is_not_found(head.error())) return false;
    return Err(head.error());
  }
  return begins_with(*head, kRawFileMagic.data(), kRawFileMagic.size());
}

}  // namespace tavlo::core::storage
