// The load and save every store follows. A store type T provides
//   static T from_json(const json::ObjectReader&)   (strict reading, see core/json/reader.h)
//   json::Json to_json() const                        (keys in declaration order)
// and may provide
//   std::string stored_text() const                   (json::pretty(to_json()), written directly)
// which saves use in place of building the value tree.
// Loads never fail: a missing, locked or unreadable file gives the default value. A legacy
// plain file that reads is saved again encrypted. A file that opens but does not parse is
// kept, still sealed as read, in ".<file>.unparsed-<unix time>" beside it before the default
// is used, so the next save cannot destroy the only copy of the user's data.
#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/crypto/data_key.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/io_error.h"

namespace tavlo::core::storage {

namespace detail {

// Copies the bytes of a file that did not parse beside it; when no copy can be made, records
// an issue and locks the label so that no save overwrites the original either.
void keep_unparsed(const std::filesystem::path& path, std::string_view label,
                   const crypto::Bytes& as_read);

inline std::string_view as_text(const crypto::Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace detail

template <class T>
IoStatus save_store(const std::filesystem::path& path, std::string_view label, const T& value) {
  std::string text;
  try {
    if constexpr (requires { { value.stored_text() } -> std::convertible_to<std::string>; })
      text = value.stored_text();
    else
      text = json::pretty(value.to_json());
  } catch (const std::exception& e) {
    return Err(IoError::other(e.what()));
  }
  return write_private_encrypted(path, label, std::string_view(text));
}

// The store's file as a T, when it is there and reads as it lies: decrypted (or a legacy plain
// file) and parsed; nothing otherwise. A store loaded from anything else came up empty or was
// put aside, and the file may still name what the empty store in memory does not.
template <class T>
std::optional<T> read_store_whole(const std::filesystem::path& path, std::string_view label) {
  const auto read = read_private_encrypted(path, label);
  if (read.kind != EncryptedRead::Kind::Decrypted && read.kind != EncryptedRead::Kind::Plaintext) return std::nullopt;
  auto value = json::read<T>(detail::as_text(read.bytes));
  if (!value) return std::nullopt;
  return std::move(*value);
}

template <class T>
bool store_file_reads_whole(const std::filesystem::path& path, std::string_view label) {
  return read_store_whole<T>(path, label).has_value();
}

template <class T>
T load_store(const std::filesystem::path& path, std::string_view label, T fallback) {
  auto read = read_private_encrypted(path, label);
  switch (read.kind) {
    case EncryptedRead::Kind::Missing:
    case EncryptedRead::Kind::Locked:
      return fallback;
    case EncryptedRead::Kind::Decrypted: {
      auto value = json::read<T>(detail::as_text(read.bytes));
      if (!value) {
        detail::keep_unparsed(path, label, read.sealed);
        return fallback;
      }
      return std::move(*value);
    }
    case EncryptedRead::Kind::Plaintext: {
      auto value = json::read<T>(detail::as_text(read.bytes));
      if (!value) {
        // The next save replaces the cleartext file with a sealed one; the kept copy is sealed
        // too when a key exists, so the user's text does not outlive the migration in the clear.
        auto key = crypto::current_key();
        auto sealed = key ? crypto::encrypt(*key, label, read.bytes) : Result<crypto::Bytes, crypto::EncryptError>(read.bytes);
        detail::keep_unparsed(path, label, sealed ? *sealed : read.bytes);
        return fallback;
      }
      // Migrated in normalised form; a failed write records its own issue.
      (void)save_store(path, label, *value);
      return std::move(*value);
    }
  }
  return fallback;
}

}  // namespace tavlo::core::storage
