/*
 * Seals and opens data with AES-256-GCM through OpenSSL's EVP interface in one layout: the magic
 * bytes and a version byte at index 3, then the nonce, the ciphertext and the tag. The associated
 * data binds magic, version and a caller's label, so a container opened under another label fails
 * authentication. encrypt draws its nonce from getrandom, detail::encrypt_with_nonce takes the
 * caller's, and both share seal(). decrypt checks the header, then returns plaintext only when the
 * tag verifies.
 */
#include "core/crypto/container.h"

#include <algorithm>

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace tavlo::core::crypto {
namespace {

// Frees the context when its Ctx leaves scope, so every early return releases it.
struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// EVP takes int lengths; payloads (recordings) may be larger, so feed them in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// Slices of at most 2^30 bytes keep each length within int, e.g. a 3 GiB payload takes three
// calls; GCM emits as many bytes as it takes, so another written count counts as failure.
template <class UpdateFn>
bool update_all(EVP_CIPHER_CTX* ctx, UpdateFn update, std::uint8_t* out, const std::uint8_t* in,
                std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const int n = static_cast<int>(std::min(kSlice, size - done));
    int written = 0;
    if (update(ctx, out + done, &written, in + done, n) != 1 || written != n) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A null output pointer makes the update feed GCM associated data instead of producing output.
bool add_aad(EVP_CIPHER_CTX* ctx, bool sealing, const Bytes& aad) {
  int ignored = 0;
  const int n = static_cast<int>(aad.size());
  return sealing ? EVP_EncryptUpdate(ctx, nullptr, &ignored, aad.data(), n) == 1
                 : EVP_DecryptUpdate(ctx, nullptr, &ignored, aad.data(), n) == 1;
}

}  // namespace

std::string to_string(EncryptError e) {
  switch (e) {
    case EncryptError::RandomFailed: return "could not generate a random nonce";
    case EncryptError::SealFailed: return "encryption failed";
  }
  return "encryption failed";
}

std::string DecryptError::to_string() const {
  switch (kind_) {
    case Kind::Truncated: return "ciphertext truncated";
    case Kind::NotTavloFormat: return "not Tavlo's encrypted format";
    case Kind::UnsupportedVersion: return "unsupported format version " + std::to_string(version_);
    case Kind::AuthenticationFailed:
      return "authentication failed (wrong key, corruption, tampering, or store-identity mismatch)";
  }
  return {};
}

// Example: label "contacts" gives kMagic.size() + 1 + 8 bytes: magic, version byte, then the label
// with no terminator.
Bytes associated_data(std::string_view label) {
  // Sized up front and filled by copy: GCC 12 warns falsely on insert-after-reserve here.
  Bytes aad(kMagic.size() + 1 + label.size());
  auto out = std::copy(kMagic.begin(), kMagic.end(), aad.begin());
  *out++ = kFormatVersion;
  std::copy(label.begin(), label.end(), out);
  return aad;
}

bool fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    // Short reads accumulate, an interrupted call is retried, and a zero result fails so the loop
    // cannot spin.
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Seals into `out` (already sized, nonce already in place) with a context whose key is set.
Result<Bytes, EncryptError> seal(EVP_CIPHER_CTX* ctx, Bytes out, std::string_view label,
                                 const std::uint8_t* plaintext, std::size_t size) {
  // The nonce is read from the output buffer where the caller placed it, so it is stored in the
  // container as used.
  const std::uint8_t* nonce = out.data() + kHeaderSize;
  const Bytes aad = associated_data(label);
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 || !add_aad(ctx, true, aad))
    return Err(EncryptError::SealFailed);

  std::uint8_t* body = out.data() + kHeaderSize + kNonceSize;
  if (size > 0 && !update_all(ctx, EVP_EncryptUpdate, body, plaintext, size))
    return Err(EncryptError::SealFailed);
  int tail = 0;
  // GCM writes nothing at final, so the tag can fill the kTagSize bytes right after the
  // ciphertext.
  if (EVP_EncryptFinal_ex(ctx, body + size, &tail) != 1 || tail != 0)
    return Err(EncryptError::SealFailed);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + size) != 1)
    return Err(EncryptError::SealFailed);

  // The header is written only after sealing succeeded.
  std::memcpy(out.data(), kMagic.data(), kMagic.size());
  out[3] = kFormatVersion;
  return out;
}

// Sets cipher and key but no nonce, which seal supplies per message; a context that could not be
// keyed comes back empty.
Ctx keyed_sealer(const Key& key) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1)
    ctx.reset();
  return ctx;
}

}  // namespace

Result<Bytes, EncryptError> encrypt(const Key& key, std::string_view label,
                                    const std::uint8_t* plaintext, std::size_t size) {
  Ctx ctx = keyed_sealer(key);
  if (!ctx) return Err(EncryptError::SealFailed);
  Bytes out(size + kOverhead);
  if (!fill_random(out.data() + kHeaderSize, kNonceSize)) return Err(EncryptError::RandomFailed);
  return seal(ctx.get(), std::move(out), label, plaintext, size);
}

namespace detail {

Result<Bytes, EncryptError> encrypt_with_nonce(const Key& key, std::string_view label,
                                               const std::array<std::uint8_t, kNonceSize>& nonce,
                                               const std::uint8_t* plaintext, std::size_t size) {
  Ctx ctx = keyed_sealer(key);
  if (!ctx) return Err(EncryptError::SealFailed);
  Bytes out(size + kOverhead);
  std::memcpy(out.data() + kHeaderSize, nonce.data(), kNonceSize);
  return seal(ctx.get(), std::move(out), label, plaintext, size);
}

}  // namespace detail

Result<Bytes, DecryptError> decrypt(const Key& key, std::string_view label,
                                    const std::uint8_t* container, std::size_t size) {
  // This order makes a short input report truncation, foreign bytes report the format, and another
  // version report itself before lengths beyond the header are checked.
  if (size <= 3) return Err(DecryptError::Truncated());
  if (std::memcmp(container, kMagic.data(), kMagic.size()) != 0)
    return Err(DecryptError::NotTavloFormat());
  if (container[3] != kFormatVersion) return Err(DecryptError::UnsupportedVersion(container[3]));
  if (size < kHeaderSize + kNonceSize) return Err(DecryptError::Truncated());

  Ctx ctx(EVP_CIPHER_CTX_new());
  // A context that cannot be created or keyed is reported like a wrong key.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1)
    return Err(DecryptError::AuthenticationFailed());
  // Too short to hold header, nonce and tag.
  if (size < kOverhead) return Err(DecryptError::AuthenticationFailed());

  const std::uint8_t* nonce = container + kHeaderSize;
  const std::uint8_t* body = nonce + kNonceSize;
  // Ciphertext length, equal to the plaintext length under GCM; the tag is the last kTagSize
  // bytes.
  const std::size_t n = size - kOverhead;
  // OpenSSL wants a writable tag buffer.
  std::array<std::uint8_t, kTagSize> tag;
  std::memcpy(tag.data(), body + n, kTagSize);

  const Bytes aad = associated_data(label);
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce) != 1 ||
      !add_aad(ctx.get(), false, aad))
    return Err(DecryptError::AuthenticationFailed());

  Bytes plain(n);
  if (n > 0 && !update_all(ctx.get(), EVP_DecryptUpdate, plain.data(), body, n))
    return Err(DecryptError::AuthenticationFailed());
  // The expected tag must be set before Final, which compares it and decides success.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1)
    return Err(DecryptError::AuthenticationFailed());
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &tail) != 1) {
    // Nothing of an unauthenticated plaintext leaves this function.
    OPENSSL_cleanse(plain.data(), plain.size());
    return Err(DecryptError::AuthenticationFailed());
  }
  return plain;
}

}  // namespace tavlo::core::crypto
