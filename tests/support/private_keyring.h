// A real Secret Service for a test program, never the user's: main() hands itself to
// run_with_private_keyring, which re-executes the program under `dbus-run-session` with HOME
// and the XDG folders in a fresh temporary folder; inside, it starts gnome-keyring-daemon
// (secrets only, unlocked with a known password on standard input), waits until it owns the
// Secret Service name, runs the tests and stops the daemon. Listing the tests needs none of it.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/eventually.h"

extern char** environ;

namespace tavlo::test::keyring {

inline constexpr const char* kSessionEnv = "TAVLO_PRIVATE_KEYRING_SESSION";
inline constexpr const char* kPassword = "tavlo-test-password";

inline std::filesystem::path self_exe() { return std::filesystem::read_symlink("/proc/self/exe"); }

// The exit code of a child (128 + the signal that ended it).
inline int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Starts argv (searched on PATH) with this process's environment.
inline pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

inline bool secret_service_owned() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

// Outside the session: a private HOME, then this program again under dbus-run-session.
inline int run_outer(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavlo-keyring-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path home = tmpl;
  for (const char* sub : {"data", "config", "cache", "runtime"}) std::filesystem::create_directories(home / sub);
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
  const pid_t pid = spawn(args);
  int rc = 1;
  if (pid < 0) std::fprintf(stderr, "cannot start dbus-run-session\n");
  else rc = wait_for(pid);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}

// Inside the session: our own unlocked keyring daemon around the tests.
inline int run_inner(int argc, char** argv, const std::function<int(int, char**)>& tests) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const pid_t daemon = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (daemon < 0) {
    std::fprintf(stderr, "cannot start gnome-keyring-daemon\n");
    ::close(pipe_fds[1]);
    return 1;
  }
  (void)!::write(pipe_fds[1], kPassword, std::strlen(kPassword));
  ::close(pipe_fds[1]);

  int rc = 1;
  if (!eventually(secret_service_owned, std::chrono::seconds(20))) {
    std::fprintf(stderr, "gnome-keyring-daemon did not take the Secret Service name\n");
  } else {
    rc = tests(argc, argv);
  }
  ::kill(daemon, SIGTERM);
  wait_for(daemon);
  return rc;
}

// The whole of main() for a program whose tests need the keyring.
inline int run_with_private_keyring(int argc, char** argv, const std::function<int(int, char**)>& tests) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return tests(argc, argv);
  if (!std::getenv(kSessionEnv)) return run_outer(argc, argv);
  return run_inner(argc, argv, tests);
}

// The whole of main() for a gtest program whose tests need the keyring.
inline int run_tests_with_private_keyring(int argc, char** argv) {
  return run_with_private_keyring(argc, argv, [](int c, char** v) {
    ::testing::InitGoogleTest(&c, v);
    return RUN_ALL_TESTS();
  });
}

}  // namespace tavlo::test::keyring
