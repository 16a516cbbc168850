// Every folder the writes create is the user's alone, whatever the creation mask; folders
// that were there before keep their mode, until start-up makes one of them private on purpose,
// which it does only to a folder of this user's and never to one above it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>

#include "core/storage/atomic_write.h"
#include "core/storage/data_dir.h"
#include "core/storage/private_dir.h"
#include "tests/unit/core/storage/test_dir.h"

namespace tavlo::core::storage {
namespace {

namespace fs = std::filesystem;
using testing_support::bytes_of;
using testing_support::mode_of;
using testing_support::ScopedEnv;
using testing_support::ScopedUmask;
using testing_support::TestDir;
using testing_support::write_bytes;

TEST(PrivateFolders, FoldersAWriteCreatesAre0700AndExistingOnesKeepTheirMode) {
  // A mask of 0277 would strip the owner's write bit from a folder made with mode 0700, so the
  // 0700 expectations show that created folders get their mode whatever the mask.
  for (const mode_t mask : {022, 0, 077, 0277}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
    TestDir dir;
    ScopedUmask umask(mask);
    ASSERT_EQ(::mkdir((dir / "existing").c_str(), 0755), 0);
    // mkdir's mode is filtered by the umask, so chmod sets exactly 0755 before the write.
    ASSERT_EQ(::chmod((dir / "existing").c_str(), 0755), 0);

    // Two missing folder levels lie under the existing one; the write must create both.
    ASSERT_TRUE(write_atomic(dir / "existing" / "diagnostics" / "pending" / "report.json", bytes_of("{}")));

    // A folder that existed before the write keeps its mode.
    EXPECT_EQ(mode_of(dir / "existing"), 0755u);
    EXPECT_EQ(mode_of(dir / "existing" / "diagnostics"), 0700u);
    EXPECT_EQ(mode_of(dir / "existing" / "diagnostics" / "pending"), 0700u);
    // The written file itself is 0600.
    EXPECT_EQ(mode_of(dir / "existing" / "diagnostics" / "pending" / "report.json"), 0600u);
  }
}

TEST(PrivateFolders, TheDataFolderAndTheFoldersAboveItThatAStoreSaveCreates) {
  TestDir home;
  // HOME points at the temporary folder, so data_dir and the Library folders above it are all
  // created by the save.
  ScopedEnv env("HOME", home.path().c_str());
  ScopedUmask umask(022);
  ASSERT_TRUE(write_atomic(data_dir() / "todos.json", bytes_of("[]")));
  // Each folder the save created, up to and including the data folder, must be 0700 even under
  // mask 022.
  for (const auto& made : {home / "Library", home / "Library" / "Application Support", data_dir()})
    EXPECT_EQ(mode_of(made), 0700u) << made;
}

TEST(PrivateFolders, CreateDirsPrivateStopsAtWhatIsNotAFolder) {
  TestDir dir;
  write_bytes(dir / "plain", bytes_of("x"));
  struct Case {
    fs::path path;
    int error;
  };
  // Each case pairs a path with the expected errno, 0 meaning success. A regular file and a path
  // below it give ENOTDIR; an existing folder, a path ending in a separator, and an empty path all
  // succeed.
  const Case cases[] = {
      {dir / "plain", ENOTDIR},
      {dir / "plain" / "below", ENOTDIR},
      {dir.path(), 0},
      {dir / "new" / "deeper" / "", 0},
      {fs::path(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(create_dirs_private(c.path).value(), c.error) << c.path;
  // The trailing separator still creates "deeper", and at 0700.
  EXPECT_EQ(mode_of(dir / "new" / "deeper"), 0700u);
}

TEST(PrivateFolders, MakeOwnDirPrivateChangesOnlyAFolderOfThisUsersAndNothingAbove) {
  TestDir dir;
  const fs::path parent = dir / "Application Support";
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
  // Builds a folder with an exact mode under any umask. It uses EXPECT rather than ASSERT because
  // GoogleTest's ASSERT macros need a function returning void.
  const auto folder = [&](const char* name, mode_t mode) {
    const fs::path p = parent / name;
    EXPECT_EQ(::mkdir(p.c_str(), mode), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  };
  const fs::path plain = parent / "a file";
  write_bytes(plain, bytes_of("x"));
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  const fs::path target = folder("the link's folder", 0755);
  const fs::path link = parent / "a link";
  // The link's target is 0755; the ELOOP case checks the target afterwards to show the link was
  // not followed.
  fs::create_directory_symlink(target, link);

  struct Case {
    const char* name;
    fs::path path;
    int error;
    fs::path looked_at;  // its mode afterwards
    unsigned mode_after;
  };
  // looked_at is the path whose mode is checked afterwards; for the link it is the target. A
  // missing path expects mode 0, because mode_of zero-initialises stat and the stat call fails.
  std::vector<Case> cases = {
      {"an earlier install's folder", folder("earlier", 0755), 0, parent / "earlier", 0700},
      {"already private", folder("private", 0700), 0, parent / "private", 0700},
      {"open to everyone, setgid", folder("open", 02777), 0, parent / "open", 0700},
      {"missing", parent / "missing", ENOENT, parent / "missing", 0},
      {"a file", plain, ENOTDIR, plain, 0644},
      {"a link to a folder", link, ELOOP, target, 0755},
  };
  // Only root can make a folder another user owns; CI runs the tests as root.
  if (::geteuid() == 0) {
    const fs::path theirs = folder("another user's", 0755);
    // Hands the folder to another uid and gid; make_own_dir_private must then fail with EPERM and
    // leave its mode 0755.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's folder", theirs, EPERM, theirs, 0755});
  }
  for (const auto& c : cases) {
    // The 02777 folder must come out exactly 0700, so the setgid bit is cleared along with the
    // group and other bits.
    EXPECT_EQ(make_own_dir_private(c.path).value(), c.error) << c.name;
    EXPECT_EQ(mode_of(c.looked_at), c.mode_after) << c.name;
  }
  // A missing folder is reported, not created.
  EXPECT_FALSE(fs::exists(parent / "missing"));
  // The parent above the changed folders stays 0755.
  EXPECT_EQ(mode_of(parent), 0755u);
}

}  // namespace
}  // namespace tavlo::core::storage
