// The Secret Service key store and the data-key resolution against a real gnome-keyring.
//
// main() re-executes this program under `dbus-run-session` with HOME and the XDG folders in a
// fresh temporary folder; inside, it starts gnome-keyring-daemon (secrets only, unlocked with a
// known password on standard input), waits until it owns the Secret Service name, runs the
// tests and stops the daemon. Listing the tests needs none of that.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/data_key.h"
#include "core/crypto/scoped_state.h"
#include "core/crypto/storage_issues.h"
#include "core/inventory/inventory.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

constexpr const char* kSessionEnv = "TAVLO_KEYRING_TEST_SESSION";
constexpr const char* kProbeEnv = "TAVLO_KEYRING_TEST_PROBE";
constexpr const char* kNoProviderProbeEnv = "TAVLO_KEYRING_TEST_NO_PROVIDER";
constexpr const char* kPassword = "tavlo-test-password";

std::filesystem::path self_exe() { return std::filesystem::read_symlink("/proc/self/exe"); }

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Outside the session: a private HOME, then this program again under dbus-run-session.
int run_outer(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavlo-keyring-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path home = tmpl;
  for (const char* sub : {"data", "config", "cache", "runtime"})
    std::filesystem::create_directories(home / sub);
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("GNOME_KEYRING_CONTROL");
  ::setenv(kSessionEnv, "1", 1);

  std::vector<std::string> args{"dbus-run-session", "--", self_exe().string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const pid_t pid = spawn(args, nullptr);
  int rc = 1;
  if (pid < 0) std::fprintf(stderr, "cannot start dbus-run-session\n");
  else rc = wait_for(pid);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}

bool secret_service_owned() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

// Inside the session: our own unlocked keyring daemon, then the tests.
int run_inner(int argc, char** argv) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const pid_t daemon = spawn({"gnome-keyring-daemon", "--foreground", "--unlock",
                              "--components=secrets"},
                             &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (daemon < 0) {
    std::fprintf(stderr, "cannot start gnome-keyring-daemon\n");
    return 1;
  }
  (void)!::write(pipe_fds[1], kPassword, std::strlen(kPassword));
  ::close(pipe_fds[1]);

  const bool ready = tavlo::test::eventually(secret_service_owned, std::chrono::seconds(20));
  int rc = 1;
  if (!ready) {
    std::fprintf(stderr, "gnome-keyring-daemon did not take the Secret Service name\n");
  } else {
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  ::kill(daemon, SIGTERM);
  wait_for(daemon);
  return rc;
}

// A fresh process with no reachable bus: the store must say "unreachable", not "failed".
int run_unreachable_probe() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavlo-no-bus", 1);
  tavlo::platform::SecretServiceKeyStore store;
  auto r = store.read_secret("com.tavlo.tavlo", "local-data-key");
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
  SecretServiceKeyStore store;
  auto r = store.read_secret("com.tavlo.tavlo", "local-data-key");
  if (r) return 10;
  if (r.error().kind != Kind::Unreachable) return 11;
  auto w = store.store_secret("com.tavlo.tavlo", "local-data-key", "x");
  if (w) return 12;
  if (w.error().kind != Kind::Unreachable) return 13;
  const auto empty = std::filesystem::temp_directory_path() / "tavlo-keyring-no-data";
  if (storage::resolve_data_key(store, empty, inventory::encrypted_data_exists) != storage::KeyResolution::NoKey) return 14;
  const auto issues = crypto::storage_issues();
  if (issues != std::vector<crypto::StorageIssue>{{"keychain", "unreachable at startup"}}) return 15;
  return 0;
}

class RealKeyring : public ::testing::Test {
 protected:
  crypto::ScopedCryptoState crypto_state;
};

TEST_F(RealKeyring, StoresReadsAndReplacesSecrets) {
  SecretServiceKeyStore store;
  auto absent = store.read_secret("com.tavlo.tavlo.test", "first");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(store.store_secret("com.tavlo.tavlo.test", "first", "one"));
  ASSERT_TRUE(store.store_secret("com.tavlo.tavlo.test", "second", "two"));
  EXPECT_EQ(store.read_secret("com.tavlo.tavlo.test", "first")->value_or(""), "one");
  EXPECT_EQ(store.read_secret("com.tavlo.tavlo.test", "second")->value_or(""), "two");

  ASSERT_TRUE(store.store_secret("com.tavlo.tavlo.test", "first", "uno"));
  EXPECT_EQ(store.read_secret("com.tavlo.tavlo.test", "first")->value_or(""), "uno");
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
  EXPECT_EQ(stored->value().size(), 44u);
  EXPECT_EQ(*crypto::base64_decode(**stored), crypto::Bytes(first.begin(), first.end()));

  // Seal a store under it, then start again: the same key comes back and opens it.
  ASSERT_TRUE(storage::write_private_encrypted(data / "todos.json", "tasks",
                                               crypto::Bytes{'{', '}'}));
  crypto::ScopedCryptoState next_start;
  ASSERT_EQ(storage::resolve_data_key(store, data, inventory::encrypted_data_exists), storage::KeyResolution::Loaded);
  EXPECT_EQ(*crypto::current_key(), first);
  auto read = storage::read_private_encrypted(data / "todos.json", "tasks");
  EXPECT_EQ(read.kind, storage::EncryptedRead::Kind::Decrypted);
}

TEST(SecretServiceUnreachable, WithoutABusTheStoreIsUnreachable) {
  ::setenv(kProbeEnv, "1", 1);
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
  const pid_t pid = spawn({"dbus-run-session", "--config-file=" + config.string(), "--",
                           self_exe().string()},
                          nullptr);
  ::unsetenv(kNoProviderProbeEnv);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for(pid), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kProbeEnv)) return run_unreachable_probe();
  if (std::getenv(kNoProviderProbeEnv)) return run_no_provider_probe();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
      ::testing::InitGoogleTest(&argc, argv);
      return RUN_ALL_TESTS();
    }
  }
  if (!std::getenv(kSessionEnv)) return run_outer(argc, argv);
  return run_inner(argc, argv);
}
