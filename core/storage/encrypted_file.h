// Encrypted store files and payload files.
//
// A store file is one container (see core/crypto/container.h) over the store's JSON; a file
// that does not begin with "TVE" is a legacy plain store. A payload file is the 8-byte raw-file
// magic followed by a container; without the magic it is a legacy payload, re-encrypted in
// place on its first read. Reads lock a label whose file cannot be opened and record why;
// writes refuse a locked label, record failures and clear the label's issues on success.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/crypto/container.h"
#include "core/storage/io_error.h"

namespace tavlo::core::storage {

inline constexpr std::array<std::uint8_t, 8> kRawFileMagic{0x00, 'T', 'V', 'E', 'R', 'A', 'W', 0x00};

struct EncryptedRead {
  enum class Kind {
    Missing,    // no file
    Decrypted,  // `bytes` is the plaintext
    Plaintext,  // `bytes` is a legacy plain file
    Locked,     // the file cannot be used; an issue is recorded and the label locked
  };
  Kind kind = Kind::Missing;
  crypto::Bytes bytes;
  // For Decrypted: the container exactly as read, so a store that does not parse can be kept
  // without ever writing its plaintext to disk.
  crypto::Bytes sealed;
};

struct MigratedRead {
  enum class Kind {
    NotFound,
    Decrypted,    // `bytes` is the payload
    Plaintext,    // a legacy payload that was not (or could not be) re-encrypted
    Migrated,     // a legacy payload now re-encrypted in place; `bytes` as read
    Unavailable,  // an issue is recorded (and, except for a read error, the label locked)
  };
  Kind kind = Kind::NotFound;
  crypto::Bytes bytes;
};

// The store write: refused for a locked label ("{label} is locked pending storage-key
// resolution", nothing recorded) and without a data key; otherwise sealed and written
// atomically.
IoStatus write_private_encrypted(const std::filesystem::path& path, std::string_view label,
                                 crypto::Bytes plaintext);
// The same for a store's text, sealed where it lies.
IoStatus write_private_encrypted(const std::filesystem::path& path, std::string_view label,
                                 std::string_view plaintext);

// The payload write: as above, with the raw-file magic before the container.
IoStatus write_private_encrypted_bytes(const std::filesystem::path& path, std::string_view label,
                                       const crypto::Bytes& payload);

// The store read. A file that exists but cannot be read is Locked with "read failed: ..."
// rather than Missing, so its next save cannot replace it unseen.
EncryptedRead read_private_encrypted(const std::filesystem::path& path, std::string_view label);

// The payload read. `must_be_encrypted` is set when the owning entry says the file is
// already encrypted, so a file without the magic is damage, not a legacy payload.
MigratedRead read_and_maybe_migrate_bytes(const std::filesystem::path& path, std::string_view label,
                                          bool must_be_encrypted);

// A file's bytes as they are on disk, up to `limit` (all of them when none).
Result<crypto::Bytes, IoError> read_file(const std::filesystem::path& path,
                                         std::optional<std::size_t> limit = std::nullopt);

// The probes behind "does encrypted data exist?": true when the file begins with "TVE" (store)
// or the raw-file magic (payload); false when it is absent or too short; other errors as
// errors.
Result<bool, IoError> file_has_encrypted_magic(const std::filesystem::path& path);
Result<bool, IoError> file_has_raw_encrypted_magic(const std::filesystem::path& path);

}  // namespace tavlo::core::storage
