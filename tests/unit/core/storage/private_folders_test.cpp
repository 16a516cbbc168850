// Every folder the writes create is the user's alone, whatever the creation mask; folders
// that were there before keep their mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  for (const mode_t mask : {022, 0, 077, 0277}) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
    TestDir dir;
    ScopedUmask umask(mask);
    ASSERT_EQ(::mkdir((dir / "existing").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "existing").c_str(), 0755), 0);

    ASSERT_TRUE(write_atomic(dir / "existing" / "diagnostics" / "pending" / "report.json", bytes_of("{}")));

    EXPECT_EQ(mode_of(dir / "existing"), 0755u);
    EXPECT_EQ(mode_of(dir / "existing" / "diagnostics"), 0700u);
    EXPECT_EQ(mode_of(dir / "existing" / "diagnostics" / "pending"), 0700u);
    EXPECT_EQ(mode_of(dir / "existing" / "diagnostics" / "pending" / "report.json"), 0600u);
  }
}

TEST(PrivateFolders, TheDataFolderAndTheFoldersAboveItThatAStoreSaveCreates) {
  TestDir home;
  ScopedEnv env("HOME", home.path().c_str());
  ScopedUmask umask(022);
  ASSERT_TRUE(write_atomic(data_dir() / "todos.json", bytes_of("[]")));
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
  const Case cases[] = {
      {dir / "plain", ENOTDIR},
      {dir / "plain" / "below", ENOTDIR},
      {dir.path(), 0},
      {dir / "new" / "deeper" / "", 0},
      {fs::path(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(create_dirs_private(c.path).value(), c.error) << c.path;
  EXPECT_EQ(mode_of(dir / "new" / "deeper"), 0700u);
}

}  // namespace
}  // namespace tavlo::core::storage
