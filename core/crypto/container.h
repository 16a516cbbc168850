// The sealed container every user-data file is kept in:
//   "TVE" | 0x01 | 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag
// The associated data is the 4 header bytes followed by the label's bytes, so a container
// sealed for one store fails to open as another. Sealing and opening share no state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavlo::core::crypto {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kOverhead = kHeaderSize + kNonceSize + kTagSize;  // 32
inline constexpr std::array<std::uint8_t, 3> kMagic{'T', 'V', 'E'};
inline constexpr std::uint8_t kFormatVersion = 0x01;

enum class EncryptError {
  RandomFailed,  // "could not generate a random nonce"
  SealFailed,    // "encryption failed"
};
std::string to_string(EncryptError e);

class DecryptError {
 public:
  enum class Kind { Truncated, NotTavloFormat, UnsupportedVersion, AuthenticationFailed };

  static DecryptError Truncated() { return DecryptError(Kind::Truncated, 0); }
  static DecryptError NotTavloFormat() { return DecryptError(Kind::NotTavloFormat, 0); }
  static DecryptError UnsupportedVersion(std::uint8_t v) { return DecryptError(Kind::UnsupportedVersion, v); }
  static DecryptError AuthenticationFailed() { return DecryptError(Kind::AuthenticationFailed, 0); }

  Kind kind() const { return kind_; }
  // The version byte found; meaningful for UnsupportedVersion only.
  std::uint8_t version() const { return version_; }
  // The display text, which reaches the user as a storage-issue reason.
  std::string to_string() const;

  bool operator==(const DecryptError&) const = default;

 private:
  DecryptError(Kind k, std::uint8_t v) : kind_(k), version_(v) {}
  Kind kind_;
  std::uint8_t version_;
};

// "TVE", 0x01, then the label's UTF-8 bytes; no separator, no length.
Bytes associated_data(std::string_view label);

// Seals `plaintext` under `key` and `label` with a fresh random nonce.
Result<Bytes, EncryptError> encrypt(const Key& key, std::string_view label,
                                    const std::uint8_t* plaintext, std::size_t size);
inline Result<Bytes, EncryptError> encrypt(const Key& key, std::string_view label,
                                           const Bytes& plaintext) {
  return encrypt(key, label, plaintext.data(), plaintext.size());
}

// Opens a container sealed under the same key and label.
Result<Bytes, DecryptError> decrypt(const Key& key, std::string_view label,
                                    const std::uint8_t* container, std::size_t size);
inline Result<Bytes, DecryptError> decrypt(const Key& key, std::string_view label,
                                           const Bytes& container) {
  return decrypt(key, label, container.data(), container.size());
}

namespace detail {
// Seals with a caller-chosen nonce, for fixed test vectors only: a nonce used twice under one
// key gives away the plaintexts and the authentication key.
Result<Bytes, EncryptError> encrypt_with_nonce(const Key& key, std::string_view label,
                                               const std::array<std::uint8_t, kNonceSize>& nonce,
                                               const std::uint8_t* plaintext, std::size_t size);
}  // namespace detail

// Fills `out` from the system random source; false when it cannot.
bool fill_random(std::uint8_t* out, std::size_t size);

}  // namespace tavlo::core::crypto
