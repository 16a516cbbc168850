#include "app/cloud/keys.h"

#include <memory>

#include "app/cloud/provider.h"
#include "app/runtime/runtime.h"
#include "core/storage/key_resolution.h"
#include "core/storage/nul_free.h"
#include "core/text/unicode.h"

namespace tavlo::app::cloud {

namespace {

using core::cloud::CloudErrorCode;
using core::storage::KeyStoreError;

CloudError unavailable() { return {CloudErrorCode::KeyStoreUnavailable, 0, std::nullopt}; }
CloudError no_key() { return {CloudErrorCode::NoApiKey, 0, std::nullopt}; }

std::string account(CloudProviderKind kind) { return std::string(provider(kind).id()); }

std::shared_ptr<core::storage::KeyStore> store() { return runtime::current().services().key_store; }

}  // namespace

core::json::Json CloudKeyStatus::to_json() const {
  return core::json::Json{{"has_key", has_key}, {"hint", hint ? core::json::Json(*hint) : core::json::Json(nullptr)}};
}

std::optional<std::string> trim_key(std::string_view text) {
  const std::string_view trimmed = core::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

CloudError log_key_error(CloudProviderKind kind, std::string_view operation, const KeyStoreError& error) {
  const std::string_view op = error.kind == KeyStoreError::Kind::Unreachable ? std::string_view("open") : operation;
  runtime::log_line("[kobu] cloud key " + std::string(op) + " for " + account(kind) + " failed: " + error.message);
  return unavailable();
}

core::Result<ApiKey, CloudError> read_api_key(CloudProviderKind kind) {
  const auto keys = store();
  if (!keys) return core::Err(log_key_error(kind, "open", {KeyStoreError::Kind::Unreachable, "no secret store"}));
  auto item = keys->read_secret(core::storage::kKeyService, account(kind));
  if (!item) return core::Err(log_key_error(kind, "read", item.error()));
  if (!*item) return core::Err(no_key());
  if (!core::text::is_valid_utf8(**item)) {
    runtime::log_line("[kobu] cloud key read for " + account(kind) + ": stored value is not valid UTF-8");
    return core::Err(unavailable());
  }
  auto trimmed = trim_key(**item);
  if (!trimmed) return core::Err(no_key());
  return ApiKey{std::move(*trimmed)};
}

CloudKeyStatus key_status(CloudProviderKind kind) {
  auto key = read_api_key(kind);
  if (!key) return {};
  return {true, ApiKey::hint(key->text)};
}

core::Result<CloudKeyStatus, CloudError> set_key(CloudProviderKind kind, std::string_view text) {
  auto trimmed = trim_key(text);
  if (!trimmed) return core::Err(no_key());
  // The secret store takes the key as a C string and would keep only what comes before a NUL,
  // while the answer showed the hint of the whole key: no such key is taken at all.
  if (!core::storage::nul_free(*trimmed)) return core::Err(CloudError::malformed());
  const auto keys = store();
  if (!keys) return core::Err(log_key_error(kind, "open", {KeyStoreError::Kind::Unreachable, "no secret store"}));
  if (auto stored = keys->store_secret(core::storage::kKeyService, account(kind), *trimmed); !stored)
    return core::Err(log_key_error(kind, "write", stored.error()));
  return CloudKeyStatus{true, ApiKey::hint(*trimmed)};
}

core::Result<CloudKeyStatus, CloudError> delete_key(CloudProviderKind kind) {
  const auto keys = store();
  if (!keys) return core::Err(log_key_error(kind, "open", {KeyStoreError::Kind::Unreachable, "no secret store"}));
  // A key that was never there is removed already.
  if (auto removed = keys->delete_secret(core::storage::kKeyService, account(kind)); !removed)
    return core::Err(log_key_error(kind, "delete", removed.error()));
  return CloudKeyStatus{};
}

}  // namespace tavlo::app::cloud
