// Starting a program and letting it go, with scripts of the test's own as the programs: they
// write what they were given and what they inherited into files the test reads.
#include "platform/linux/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tavlo::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_script;
const auto& read_file = test::read_text_file;

// Waits for the script's last act: renaming its report into place.
std::string report_of(const fs::path& path) {
  EXPECT_TRUE(test::eventually([&] { return fs::exists(path); })) << path;
  return read_file(path);
}

TEST(StartDetached, GivesTheProgramExactlyItsArgumentsAndEnvironment) {
  TempDir dir;
  const fs::path out = dir / "out";
  const auto script = write_script(dir / "probe", "{ printf '%s|' \"$#\" \"$@\"; echo; /usr/bin/env; } > '" +
                                                      out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" +
                                                      out.string() + "'");
  ::setenv("TAVLO_PROCESS_TEST_OURS", "1", 1);
  ASSERT_TRUE(start_detached({script.string(), {"two words", "$HOME;*"}, {"PATH=/usr/bin:/bin", "ONLY=this"}, false}));
  ::unsetenv("TAVLO_PROCESS_TEST_OURS");
  const std::string report = report_of(out);
  EXPECT_EQ(report.substr(0, report.find('\n')), "2|two words|$HOME;*|");
  EXPECT_NE(report.find("\nONLY=this\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("TAVLO_PROCESS_TEST_OURS"), std::string::npos) << report;
  // Handed to the system's reaper: never a child of ours to wait for.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, StartsWithAFreshSignalStateAndNoDescriptorsOfOurs) {
  TempDir dir;
  const fs::path out = dir / "out";
  // A descriptor without close-on-exec, and the signal state the application runs with.
  const int leaky = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(leaky, 0);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);

  // Shell builtins read the script's own state: while the shell waits for a command it
  // runs, it blocks every signal itself, and it redirects its own descriptors for it.
  const auto script = write_script(
      dir / "probe",
      "r=''\n"
      "while IFS= read -r line; do case \"$line\" in Sig[BI]*) r=\"$r$line\n\";; esac; done < /proc/$$/status\n"
      "[ -e /proc/$$/fd/" + std::to_string(leaky) + " ] && r=\"${r}leaked\n\"\n"
      "r=\"$r$(readlink /proc/$$/fd/0)\n$(readlink /proc/$$/fd/1)\n\"\n"
      "printf '%s' \"$r\" > '" + out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'");
  const auto started = start_detached({script.string(), {}, current_environment(), false});

  ::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leaky);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(report_of(out), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n/dev/null\n/dev/null\n");
}

TEST(StartDetached, SharesOurOutputWhenAsked) {
  TempDir dir;
  const fs::path out = dir / "out";
  const auto script = write_script(dir / "probe", "o=$(readlink /proc/$$/fd/1); echo \"$o\" > '" + out.string() +
                                                      ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'");
  ASSERT_TRUE(start_detached({script.string(), {}, current_environment(), true}));
  char ours[4096] = {};
  ASSERT_GT(::readlink("/proc/self/fd/1", ours, sizeof ours - 1), 0);
  EXPECT_EQ(report_of(out), std::string(ours) + "\n");
}

TEST(StartDetached, FindsNamesOnPathAndReportsWhatCannotStart) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  const fs::path out = dir / "out";
  write_script(dir / "bin" / "probe", "echo ran > '" + out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" +
                                          out.string() + "'");
  std::ofstream(dir / "bin" / "plain") << "#!/bin/sh\n";  // not executable
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  const auto by_name = start_detached({"probe", {}, {}, false});
  const auto missing = start_detached({"no-such-program", {}, {}, false});
  const auto plain = start_detached({"plain", {}, {}, false});
  ::setenv("PATH", old_path.c_str(), 1);

  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(report_of(out), "ran\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no-such-program: not found on PATH");
  ASSERT_FALSE(plain);  // skipped on PATH like a shell does
  EXPECT_EQ(plain.error(), "plain: not found on PATH");

  // By path, the exec itself refuses, and its reason comes back.
  const std::string path = (dir / "bin" / "plain").string();
  const auto refused = start_detached({path, {}, {}, false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), path + ": Permission denied");
}

TEST(CurrentExecutable, IsTheRunningFile) {
  const auto exe = current_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
}

}  // namespace
}  // namespace tavlo::platform
