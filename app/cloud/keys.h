// The user's API keys, one item per provider in the desktop's secret store (the Secret Service
// through the runtime's key store), under the data key's service "com.tavlo.tavlo" with the
// provider's id as the account: "anthropic", "openai", "gemini". Nothing is cached: every call
// and every status query reads the item afresh, so a removed key is gone at the next call.
//
// The key text itself is never logged, shown or written to the data folder; the log lines name
// only the operation, the provider and the key store's own error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/cloud/types.h"
#include "core/json/json.h"
#include "core/result.h"
#include "core/settings/settings.h"
#include "core/storage/key_store.h"

namespace tavlo::app::cloud {

using core::cloud::ApiKey;
using core::cloud::CloudError;
using core::settings::CloudProviderKind;

// What the key commands answer: {has_key, hint}, the hint "…" and the key's last four characters.
struct CloudKeyStatus {
  bool has_key = false;
  std::optional<std::string> hint;
  core::json::Json to_json() const;
};

// The text trimmed of white space at both ends; nothing when nothing is left.
std::optional<std::string> trim_key(std::string_view text);

// The provider's key, trimmed; "no_api_key" when there is none (or it is blank),
// "key_store_unavailable" when the store cannot be read.
core::Result<ApiKey, CloudError> read_api_key(CloudProviderKind kind);

// Classifies a failure of the key store during `operation` ("open", "read", "write" or
// "delete") and logs it: an unreachable store fails the opening, any other failure the
// operation itself. Always "key_store_unavailable".
CloudError log_key_error(CloudProviderKind kind, std::string_view operation, const core::storage::KeyStoreError& error);

// The commands' work: every failure of the status query reads as no key. A key that holds a NUL
// byte is refused as "malformed" before the secret store is reached.
CloudKeyStatus key_status(CloudProviderKind kind);
core::Result<CloudKeyStatus, CloudError> set_key(CloudProviderKind kind, std::string_view key);
core::Result<CloudKeyStatus, CloudError> delete_key(CloudProviderKind kind);

}  // namespace tavlo::app::cloud
