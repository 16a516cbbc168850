// Resolving the data key at start: the key lives in the system secret store (service
// "com.tavlo.tavlo", account "local-data-key", standard base64) and never in a file. Every
// problem is recorded under the label "keychain" and leaves the process without a key, in
// which case stores load as defaults, stay locked and refuse writes; nothing on disk changes.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "core/storage/io_error.h"
#include "core/storage/key_store.h"

namespace tavlo::core::storage {

inline constexpr std::string_view kKeyService = "com.tavlo.tavlo";
inline constexpr std::string_view kKeyAccount = "local-data-key";
inline constexpr std::string_view kKeychainLabel = "keychain";

enum class KeyResolution {
  Loaded,   // the stored key was set
  Created,  // no key and no encrypted data: a new key was made, stored and set
  NoKey,    // a "keychain" issue was recorded; the data key stays unset
};

// Whether encrypted data exists under a data folder (the inventory, core/inventory), or an
// error when that cannot be told.
using DataInventory = std::function<Result<bool, IoError>(const std::filesystem::path& data_folder)>;

// Sets the data key from `store`, or makes one when neither a key nor encrypted data under
// `data_folder` exists by `inventory`. Called once per process.
KeyResolution resolve_data_key(KeyStore& store, const std::filesystem::path& data_folder,
                               const DataInventory& inventory);

}  // namespace tavlo::core::storage
