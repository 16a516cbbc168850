/*
 * Resolves the data key from the secret store. A stored key is decoded and set; a missing one is
 * created only when the inventory proves that no encrypted data exists. Every failure goes through
 * no_key, which records a keychain issue. Each copy of the secret is wiped with OPENSSL_cleanse
 * once it has been used.
 */
#include "core/storage/key_resolution.h"

#include <openssl/crypto.h>

#include "core/crypto/base64.h"
#include "core/crypto/data_key.h"
#include "core/crypto/storage_issues.h"

namespace tavlo::core::storage {
namespace {

KeyResolution no_key(std::string_view reason) {
  crypto::record_storage_issue(kKeychainLabel, reason);
  return KeyResolution::NoKey;
}

}  // namespace

KeyResolution resolve_data_key(KeyStore& store, const std::filesystem::path& data_folder,
                               const DataInventory& inventory) {
  auto item = store.read_secret(kKeyService, kKeyAccount);
  // A store that cannot be reached and one that fails otherwise are recorded with different
  // reasons.
  if (!item) {
    return no_key(item.error().kind == KeyStoreError::Kind::Unreachable
                      ? "unreachable at startup"
                      : "temporarily unavailable");
  }

  // The read succeeded; an empty optional means no key is stored yet.
  if (item->has_value()) {
    auto decoded = crypto::base64_decode(**item);
    OPENSSL_cleanse(item->value().data(), item->value().size());
    // Undecodable text and a wrong length are both reported as malformed.
    if (!decoded || decoded->size() != crypto::Key{}.size()) {
      if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
      return no_key("stored key is malformed");
    }
    crypto::Key key;
    std::copy(decoded->begin(), decoded->end(), key.begin());
    OPENSSL_cleanse(decoded->data(), decoded->size());
    crypto::set_data_key(key);
    OPENSSL_cleanse(key.data(), key.size());
    return KeyResolution::Loaded;
  }

  // No key yet. A fresh key would make any existing encrypted data unreadable for good, so
  // one is made only when there is provably nothing it could orphan.
  auto exists = inventory(data_folder);
  // An inventory error also blocks key creation, since existing data cannot be ruled out.
  if (!exists) return no_key("couldn't determine if encrypted data exists");
  if (*exists) return no_key("encryption key missing (existing data may depend on it)");

  crypto::Key key = crypto::random_key();
  std::string text = crypto::base64_encode(key.data(), key.size());
  auto stored = store.store_secret(kKeyService, kKeyAccount, text);
  OPENSSL_cleanse(text.data(), text.size());
  // A key that could not be stored is wiped and never set, so nothing gets sealed under a key that
  // would be lost.
  if (!stored) {
    OPENSSL_cleanse(key.data(), key.size());
    return no_key("couldn't persist a new key");
  }
  crypto::set_data_key(key);
  OPENSSL_cleanse(key.data(), key.size());
  return KeyResolution::Created;
}

}  // namespace tavlo::core::storage
