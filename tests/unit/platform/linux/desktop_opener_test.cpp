// The real DesktopOpener. Links and paths go to shell scripts of the test's own standing in for
// xdg-open; applications are looked up in a private XDG data folder holding desktop files
// whose programs are such scripts, so no real application is ever launched.
#include "platform/linux/desktop_opener.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tavlo::platform {

void PrintTo(const OpenError& e, std::ostream* os) {
  *os << (e.kind == OpenError::Kind::NotStarted ? "NotStarted" : "Failed") << " status "
      << e.status << " \"" << e.detail << "\"";
}

namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_script;
const auto& read_file = test::read_text_file;

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// ---- open_target

struct ArgumentCase {
  const char* name;
  std::string target;  // "{dir}" stands for the test's folder
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class TargetArgumentTest : public testing::TestWithParam<ArgumentCase> {};

// Whatever the target holds, the opener sees it as its one argument, untouched: no shell ever
// reads it, so nothing in it is split, expanded or run.
TEST_P(TargetArgumentTest, ReachesTheProgramAsItsOnlyArgument) {
  TempDir dir;
  std::string target = GetParam().target;
  if (const auto at = target.find("{dir}"); at != std::string::npos) {
    target.replace(at, 5, dir.path().string());
  }
  const fs::path out = dir / "args";
  DesktopOpener opener(
      write_script(dir / "opener", "printf '%s\\n%s' \"$#\" \"$1\" > '" + out.string() + "'"));

  const auto result = opener.open_target(target);

  ASSERT_TRUE(result) << testing::PrintToString(result.error());
  EXPECT_EQ(read_file(out), "1\n" + target);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetArgumentTest,
    testing::Values(ArgumentCase{"Link", "https://example.com/a?b=1&c=2#d"},
                    ArgumentCase{"Spaces", "/home/me/My Documents/a  b.pdf"},
                    ArgumentCase{"Quotes", "it's \"quoted\" and `ticked`"},
                    ArgumentCase{"CommandSubstitution", "$(touch {dir}/ran)"},
                    ArgumentCase{"Separators", "a; touch {dir}/ran && echo c | cat"},
                    ArgumentCase{"LeadingDash", "--help -x"},
                    ArgumentCase{"Globs", "* ? [a-z] ~"},
                    ArgumentCase{"NonAscii", "file:///tmp/caf\u00e9 \u6587\u66f8"},
                    ArgumentCase{"Empty", ""}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

struct ExitCase {
  const char* name;
  std::string script;
  std::optional<OpenError> want;  // nothing: success
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class TargetExitTest : public testing::TestWithParam<ExitCase> {};

TEST_P(TargetExitTest, ExitStatusAndStandardErrorMakeTheResult) {
  TempDir dir;
  DesktopOpener opener(write_script(dir / "opener", GetParam().script));

  const auto result = opener.open_target("https://example.com");

  if (!GetParam().want) {
    EXPECT_TRUE(result) << testing::PrintToString(result.error());
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *GetParam().want);
  }
}

const OpenError::Kind kFailed = OpenError::Kind::Failed;

INSTANTIATE_TEST_SUITE_P(
    Exits, TargetExitTest,
    testing::Values(
        ExitCase{"Success", "exit 0", std::nullopt},
        // What it says on success is nobody's business.
        ExitCase{"SuccessWithNoise", "echo out; echo warning >&2; exit 0", std::nullopt},
        ExitCase{"FailureTrimmedInvalidByteReplaced",
                 "printf '  no handler \\377  \\n' >&2; exit 3",
                 OpenError{kFailed, "no handler \uFFFD", 3}},
        ExitCase{"FailureSaysNothing", "exit 4", OpenError{kFailed, "", 4}},
        ExitCase{"FailureOverSeveralLines", "printf 'first\\n\\nsecond\\n' >&2; exit 1",
                 OpenError{kFailed, "first\n\nsecond", 1}},
        // The shell's convention for a status: 128 + SIGTERM.
        ExitCase{"EndedBySignal", "echo dying >&2; kill -TERM $$", OpenError{kFailed, "dying", 143}},
        // Far more than a pipe holds: the child must not block on a full pipe, and only the
        // first 64 KiB are kept.
        ExitCase{"FloodOfErrors", "head -c 300000 /dev/zero | tr '\\0' x >&2; exit 5",
                 OpenError{kFailed, std::string(64 * 1024, 'x'), 5}}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

struct MissingCase {
  const char* name;
  std::string program;  // "{dir}" stands for the test's folder
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class TargetNotStartedTest : public testing::TestWithParam<MissingCase> {};

TEST_P(TargetNotStartedTest, AProgramThatCannotRunIsNotStarted) {
  TempDir dir;
  std::ofstream(dir / "not-executable") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  std::string program = GetParam().program;
  if (program.rfind("{dir}", 0) == 0) program.replace(0, 5, dir.path().string());
  DesktopOpener opener(program);

  const auto result = opener.open_target("https://example.com");

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, OpenError::Kind::NotStarted);
  EXPECT_FALSE(result.error().detail.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TargetNotStartedTest,
    testing::Values(MissingCase{"AbsentPath", "/nonexistent/tavlo-no-such-opener"},
                    MissingCase{"AbsentOnPath", "tavlo-no-such-opener"},
                    MissingCase{"NotExecutable", "{dir}/not-executable"}),
    [](const testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

// The child starts as from a terminal: nothing to read, its output (and that of anything it
// starts) kept out of ours, and none of our signal settings.
TEST(DesktopOpenerTest, ChildGetsNullStreamsAndAFreshSignalState) {
  TempDir dir;
  const fs::path out = dir / "state";
  // The shell redirects its own descriptors while a command with a redirection runs, and
  // blocks signals around the commands it starts: so the streams are read from a command
  // substitution and the signal state by the program the shell turns into.
  DesktopOpener opener(write_script(
      dir / "opener", "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1)\n"
                      "echo \"$streams\" > '" + out.string() + "'\n"
                      "exec grep -E '^Sig(Blk|Ign):' /proc/self/status >> '" + out.string() + "'"));
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

  const auto result = opener.open_target("x");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(result) << testing::PrintToString(result.error());
  std::istringstream lines(read_file(out));
  std::string stdin_target, stdout_target, blk, ign;
  lines >> stdin_target >> stdout_target >> blk >> blk >> ign >> ign;
  EXPECT_EQ(stdin_target, "/dev/null");
  EXPECT_EQ(stdout_target, "/dev/null");
  EXPECT_EQ(std::stoull(blk, nullptr, 16), 0u) << "blocked signals: " << blk;
  EXPECT_EQ(std::stoull(ign, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << "ignored: " << ign;
}

// An opener may leave the application it started behind, holding the error pipe open for as
// long as it runs; the call ends with the opener itself and reports only what it wrote.
TEST(DesktopOpenerTest, EndsWhenTheProgramExitsThoughItsChildKeepsThePipe) {
  TempDir dir;
  const fs::path gate = dir / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  DesktopOpener opener(write_script(
      dir / "opener", "printf 'opener failed' >&2\n"
                      "( read _ < '" + gate.string() + "'; printf 'late' >&2 ) &\n"
                      "exit 2"));

  const auto result = opener.open_target("https://example.com");

  // Lets the application behind go: it blocks on the gate until a writer comes and goes.
  const int release = ::open(gate.c_str(), O_WRONLY);
  ASSERT_GE(release, 0);
  ::close(release);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (OpenError{OpenError::Kind::Failed, "opener failed", 2}));
}

// ---- open_app

// One private application folder for the whole process: GLib reads the XDG variables once.
class DesktopAppsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const fs::path bin = *dir_ / "bin";
    const fs::path apps = *dir_ / "data" / "applications";
    fs::create_directories(bin);
    fs::create_directories(apps);
    fs::create_directories(*dir_ / "home");
    auto app = [&](const std::string& file, const std::string& entries, const std::string& exe) {
      write_script(bin / exe, ": > '" + (*dir_ / ("launched-" + exe)).string() + "'");
      std::ofstream(apps / file) << "[Desktop Entry]\nType=Application\n"
                                 << entries << "Exec=" << (bin / exe).string() << "\n";
    };
    app("editor.desktop", "Name=Probe Editor\n", "tavlo-probe-editor");
    app("scratch.desktop", "Name=Scratch\nX-GNOME-FullName=Scratch Pad\n", "tavlo-probe-scratch");
    // Named like the editor's executable: a name must win over an executable's name.
    app("shadow.desktop", "Name=tavlo-probe-editor\n", "tavlo-probe-shadow");
    ::setenv("XDG_DATA_HOME", (*dir_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (*dir_ / "data").c_str(), 1);
    // A launch announces itself on the session bus when there is one; the tests have none and
    // must not start one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (*dir_ / "no-bus").string()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The programs launched so far, by their executable's name.
  static std::vector<std::string> launched() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_->path())) {
      const std::string file = e.path().filename().string();
      if (file.rfind("launched-", 0) == 0) names.push_back(file.substr(9));
    }
    return names;
  }

  static TempDir* dir_;
};

TempDir* DesktopAppsTest::dir_ = nullptr;

TEST_F(DesktopAppsTest, LaunchesTheApplicationWhoseNameMatchesIgnoringCase) {
  struct Case {
    std::string name;
    std::string launches;
  };
  const Case cases[] = {
      {"Probe Editor", "tavlo-probe-editor"},
      {"pRoBe EDITOR", "tavlo-probe-editor"},
      {"scratch", "tavlo-probe-scratch"},           // the name
      {"SCRATCH PAD", "tavlo-probe-scratch"},       // the display name
      {"Tavlo-Probe-Scratch", "tavlo-probe-scratch"},  // failing both, the executable
      {"tavlo-probe-editor", "tavlo-probe-shadow"},    // a name before an executable
  };
  DesktopOpener opener;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = opener.open_app(c.name);
    ASSERT_TRUE(result) << testing::PrintToString(result.error());
    // The launch does not wait for the program; it says so once it has run.
    ASSERT_TRUE(test::eventually([] { return !launched().empty(); }));
    EXPECT_EQ(launched(), std::vector<std::string>{c.launches});
    fs::remove(*dir_ / ("launched-" + c.launches));
  }
}

TEST_F(DesktopAppsTest, AnUnknownNameIsNotStarted) {
  DesktopOpener opener;
  for (const std::string name : {"No Such Application Anywhere", "Probe", "Editor", "", "\xff"}) {
    SCOPED_TRACE(name);
    const auto result = opener.open_app(name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, OpenError::Kind::NotStarted);
    EXPECT_FALSE(result.error().detail.empty());
  }
}

// Every kind of ending closes what the call opened. GIO keeps a few descriptors of its own for
// its registry once it has read it, so the count starts after a first look-up.
TEST_F(DesktopAppsTest, NoDescriptorOutlivesACall) {
  TempDir dir;
  DesktopOpener succeeds(write_script(dir / "ok", "echo fine >&2; exit 0"));
  DesktopOpener fails(write_script(dir / "fail", "echo broken >&2; exit 1"));
  DesktopOpener missing((dir / "absent").string());
  ASSERT_FALSE(succeeds.open_app("No Such Application Anywhere"));

  const std::size_t before = open_descriptors();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(succeeds.open_target("a"));
    EXPECT_FALSE(fails.open_target("b"));
    EXPECT_FALSE(missing.open_target("c"));
    EXPECT_FALSE(succeeds.open_app("No Such Application Anywhere"));
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace tavlo::platform
