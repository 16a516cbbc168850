// The Secret Service key store and the data-key resolution against a real gnome-keyring
// (tests/support/private_keyring.h: a private bus, HOME and daemon of the test's own), and
// two probes in fresh processes without one.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/data_key.h"
#include "core/crypto/scoped_state.h"
#include "core/crypto/storage_issues.h"
#include "core/inventory/inventory.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/support/private_keyring.h"
#include "tests/support/temp_dir.h"

namespace {

using tavlo::test::keyring::self_exe;
using tavlo::test::keyring::spawn;
using tavlo::test::keyring::wait_for;

// When set in the environment, main runs the unreachable probe in place of the tests, so a spawned
// copy of this executable checks one case and reports it only through its exit status.
constexpr const char* kProbeEnv = "TAVLO_KEYRING_TEST_PROBE";
// The same switch for the no-provider probe; that copy runs under dbus-run-session, so its session
// bus exists but no one owns the Secret Service name.
constexpr const char* kNoProviderProbeEnv = "TAVLO_KEYRING_TEST_NO_PROVIDER";

// A fresh process with no reachable bus: the store must say "unreachable", not "failed".
int run_unreachable_probe() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavlo-no-bus", 1);
  // The bus address is set to a path that cannot exist before the store is made or used, so the
  // store cannot reach any real session bus.
  tavlo::platform::SecretServiceKeyStore store;
  auto r = store.read_secret("com.tavlo.tavlo", "local-data-key");
  // Exit 10 means the read wrongly succeeded and 11 means it failed with some other kind; the
  // parent test expects 0.
  if (r) return 10;
  return r.error().kind == tavlo::platform::KeyStoreError::Kind::Unreachable ? 0 : 11;
}

using tavlo::platform::SecretServiceKeyStore;
namespace crypto = tavlo::core::crypto;
namespace storage = tavlo::core::storage;
namespace inventory = tavlo::core::inventory;

// A fresh process on a bus where nothing provides the Secret Service: reads and stores are
// "unreachable", and the start-up resolution says so under "keychain".
int run_no_provider_probe() {
  using Kind = tavlo::platform::KeyStoreError::Kind;
  // Each step gets its own exit code, 10 to 15, so the status the parent sees names the first
  // check that failed.
  SecretServiceKeyStore store;
  auto r = store.read_secret("com.tavlo.tavlo", "local-data-key");
  if (r) return 10;
  if (r.error().kind != Kind::Unreachable) return 11;
  auto w = store.store_secret("com.tavlo.tavlo", "local-data-key", "x");
  if (w) return 12;
  if (w.error().kind != Kind::Unreachable) return 13;
  // The data directory is only a path here; with the store unreachable, resolution must give NoKey
  // and must not create a key.
  const auto empty = std::filesystem::temp_directory_path() / "tavlo-keyring-no-data";
  if (storage::resolve_data_key(store, empty, inventory::encrypted_data_exists) != storage::KeyResolution::NoKey) return 14;
  const auto issues = crypto::storage_issues();
  // Exactly one issue is expected, under "keychain"; any extra or differently worded issue fails
  // with 15.
  if (issues != std::vector<crypto::StorageIssue>{{"keychain", "unreachable at startup"}}) return 15;
  return 0;
}

// Each test holds its own ScopedCryptoState for its whole run, so a key or issue from one test
// does not carry into the next.
class RealKeyring : public ::testing::Test {
 protected:
  crypto::ScopedCryptoState crypto_state;
};

TEST_F(RealKeyring, StoresReadsAndReplacesSecrets) {
  SecretServiceKeyStore store;
  // A missing secret is a successful read of an empty optional, unlike an error, which is a failed
  // read.
  auto absent = store.read_secret("com.tavlo.tavlo.test", "first");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(store.store_secret("com.tavlo.tavlo.test", "first", "one"));
  ASSERT_TRUE(store.store_secret("com.tavlo.tavlo.test", "second", "two"));
  EXPECT_EQ(store.read_secret("com.tavlo.tavlo.test", "first")->value_or(""), "one");
  EXPECT_EQ(store.read_secret("com.tavlo.tavlo.test", "second")->value_or(""), "two");

  // Storing again under the same service and account replaces the value and does not add a second
  // one.
  ASSERT_TRUE(store.store_secret("com.tavlo.tavlo.test", "first", "uno"));
  EXPECT_EQ(store.read_secret("com.tavlo.tavlo.test", "first")->value_or(""), "uno");
  // The service is part of the lookup: the same account under another service finds nothing.
  EXPECT_FALSE(store.read_secret("com.tavlo.tavlo.other", "first")->has_value());
}

TEST_F(RealKeyring, KeyIsCreatedOnceAndLoadedOnTheNextStart) {
  const auto data = std::filesystem::path(std::getenv("HOME")) / "Library" / "Application Support" /
                    "Tavlo";
  SecretServiceKeyStore store;
  ASSERT_EQ(storage::resolve_data_key(store, data, inventory::encrypted_data_exists), storage::KeyResolution::Created);
  EXPECT_TRUE(crypto::storage_issues().empty());
  const crypto::Key first = *crypto::current_key();

  auto stored = store.read_secret(storage::kKeyService, storage::kKeyAccount);
  ASSERT_TRUE(stored && stored->has_value());
  // 44 base64 characters are 11 groups of 4, which decode to 31 to 33 bytes; the next line checks
  // they decode to exactly the current key.
  EXPECT_EQ(stored->value().size(), 44u);
  EXPECT_EQ(*crypto::base64_decode(**stored), crypto::Bytes(first.begin(), first.end()));

  // Seal a store under it, then start again: the same key comes back and opens it.
  ASSERT_TRUE(storage::write_private_encrypted(data / "todos.json", "tasks",
                                               crypto::Bytes{'{', '}'}));
  // A second scoped state stands for a new start. Sealed data now exists under the directory, so
  // resolution must load the stored key rather than create one.
  crypto::ScopedCryptoState next_start;
  ASSERT_EQ(storage::resolve_data_key(store, data, inventory::encrypted_data_exists), storage::KeyResolution::Loaded);
  EXPECT_EQ(*crypto::current_key(), first);
  auto read = storage::read_private_encrypted(data / "todos.json", "tasks");
  EXPECT_EQ(read.kind, storage::EncryptedRead::Kind::Decrypted);
}

TEST(SecretServiceUnreachable, WithoutABusTheStoreIsUnreachable) {
  ::setenv(kProbeEnv, "1", 1);
  // The child inherits the switch from this process; it is unset right after, so later spawns run
  // the tests normally.
  const pid_t pid = spawn({self_exe().string()}, nullptr);
  ::unsetenv(kProbeEnv);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for(pid), 0);
}

TEST(SecretServiceUnreachable, ABusWithoutAProviderIsUnreachable) {
  // A private bus that activates nothing, so no keyring daemon can answer for the name.
  const tavlo::test::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  const auto config = dir / "bus.conf";
  {
    std::FILE* f = std::fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The bus listens on a socket in the temp directory, lets any client own or send to any name,
    // and lists no services to activate.
    std::fprintf(f,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:tmpdir=%s</listen>"
                 "<auth>EXTERNAL</auth><policy context=\"default\">"
                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n",
                 dir.c_str());
    std::fclose(f);
  }
  ::setenv(kNoProviderProbeEnv, "1", 1);
  // dbus-run-session starts a bus with that config and runs this executable against it as its
  // session bus.
  const pid_t pid = spawn({"dbus-run-session", "--config-file=" + config.string(), "--",
                           self_exe().string()},
                          nullptr);
  ::unsetenv(kNoProviderProbeEnv);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for(pid), 0);
}

}  // namespace

// main checks the probe switches before the private keyring is set up, so the probes run without
// one.
int main(int argc, char** argv) {
  if (std::getenv(kProbeEnv)) return run_unreachable_probe();
  if (std::getenv(kNoProviderProbeEnv)) return run_no_provider_probe();
  return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv);
}
