#include "platform/linux/secret_service_key_store.h"

#include <libsecret/secret.h>

#include <string>

#include "core/storage/nul_free.h"

namespace tavlo::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.tavlo.tavlo.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorGuard {
  GError* error = nullptr;
  ~ErrorGuard() {
    if (error) g_error_free(error);
  }
};

KeyStoreError make_error(KeyStoreError::Kind kind, const GError* e, const char* fallback) {
  return KeyStoreError{kind, e && e->message ? e->message : fallback};
}

// A bus without any Secret Service provider lets the connection open and fails only the
// first call, with "service unknown" or "no owner": that is as unreachable as a missing bus,
// not a passing failure.
KeyStoreError call_error(const GError* e, const char* fallback) {
  const bool no_provider = e && e->domain == G_DBUS_ERROR &&
                           (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                            e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  return make_error(no_provider ? KeyStoreError::Kind::Unreachable : KeyStoreError::Kind::Failed, e,
                    fallback);
}

// The service can be addressed when a connection to it opens; without a bus this fails, and
// that is "unreachable", not "temporarily unavailable".
core::Result<void, KeyStoreError> reach_service() {
  ErrorGuard err;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.error);
  if (!service)
    return core::Err(make_error(KeyStoreError::Kind::Unreachable, err.error,
                                "the Secret Service is not available"));
  g_object_unref(service);
  return {};
}

}  // namespace

core::Result<std::optional<std::string>, KeyStoreError> SecretServiceKeyStore::read_secret(
    std::string_view service, std::string_view account) {
  if (auto reached = reach_service(); !reached) return core::Err(reached.error());
  const std::string svc(service), acct(account);
  ErrorGuard err;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err.error, "service", svc.c_str(),
                                              "account", acct.c_str(), nullptr);
  if (err.error)
    return core::Err(call_error(err.error, "lookup failed"));
  if (!secret) return std::optional<std::string>{};
  std::string out(secret);
  secret_password_free(secret);  // wipes the secret's memory
  return std::optional<std::string>{std::move(out)};
}

core::Result<void, KeyStoreError> SecretServiceKeyStore::store_secret(std::string_view service,
                                                                      std::string_view account,
                                                                      std::string_view secret) {
  // libsecret takes C strings: a NUL would store a shorter secret than the caller holds.
  if (!core::storage::nul_free(service) || !core::storage::nul_free(account) || !core::storage::nul_free(secret))
    return core::Err(KeyStoreError{KeyStoreError::Kind::Failed, "the secret or its name holds a NUL byte"});
  if (auto reached = reach_service(); !reached) return core::Err(reached.error());
  const std::string svc(service), acct(account), value(secret);
  const std::string label = svc + " (" + acct + ")";
  ErrorGuard err;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.c_str(), nullptr, &err.error, "service",
                                                 svc.c_str(), "account", acct.c_str(), nullptr);
  if (!ok) return core::Err(call_error(err.error, "store failed"));
  return {};
}

core::Result<void, KeyStoreError> SecretServiceKeyStore::delete_secret(std::string_view service,
                                                                       std::string_view account) {
  if (auto reached = reach_service(); !reached) return core::Err(reached.error());
  const std::string svc(service), acct(account);
  ErrorGuard err;
  // False without an error: there was no such item, which is what the caller wants.
  (void)secret_password_clear_sync(schema(), nullptr, &err.error, "service", svc.c_str(), "account",
                                   acct.c_str(), nullptr);
  if (err.error) return core::Err(call_error(err.error, "delete failed"));
  return {};
}

}  // namespace tavlo::platform
