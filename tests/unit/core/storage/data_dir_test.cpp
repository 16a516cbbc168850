/*
 * Tests data_dir, which chooses the folder for user data: a fixed path under HOME when HOME is
 * usable, otherwise a fixed folder name under TMPDIR, announced by a warning on stderr on each
 * call. The fallback must be a 0700 folder that is a real directory owned by this user. When it is
 * owned by another user or is a symlink, a name with '-' and the effective uid appended is used
 * instead, and when that fails as well, the process ends.
 */
#include "core/storage/data_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/unit/core/storage/test_dir.h"

namespace tavlo::core::storage {
namespace {

using testing_support::mode_of;
using testing_support::ScopedEnv;
using testing_support::TestDir;

// The warning's fixed start; the test appends the chosen path and the closing sentence to get the
// whole line.
constexpr std::string_view kWarningStart =
    "[kobu] WARNING: could not resolve the user data directory from the environment — falling back to ";

TEST(DataDir, UnderHome) {
  ScopedEnv home("HOME", "/home/someone");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(data_dir(), std::filesystem::path("/home/someone/Library/Application Support/Tavlo"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DataDir, FallbackWarnsOnEveryCallAndIsPrivate) {
  TestDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const auto expected = tmp / "Tavlo";
  const std::string line = std::string(kWarningStart) + expected.string() +
                           ". Settings and downloaded models will not persist.\n";
  // A null, an empty and an odd-byte HOME all count as unusable. Two calls per value must print
  // the warning twice, so the warning is not shown once and then silenced.
  for (const char* value : {static_cast<const char*>(nullptr), "", "/home/bad\xff"}) {
    ScopedEnv home("HOME", value);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(data_dir(), expected);
    EXPECT_EQ(data_dir(), expected);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
  }
  EXPECT_TRUE(std::filesystem::is_directory(expected));
  EXPECT_EQ(mode_of(expected), 0700u);
}

TEST(DataDir, FallbackOwnedByAnotherUserIsRefused) {
  TestDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  ScopedEnv home("HOME", "");
  std::filesystem::create_directories(tmp / "Tavlo");
  // Giving a folder to another uid needs privilege, so the test is skipped where chown fails;
  // otherwise data_dir must pass over that folder, use the per-uid name at 0700 and say why on
  // stderr.
  if (::chown((tmp / "Tavlo").c_str(), ::geteuid() + 1000, ::getegid()) != 0)
    GTEST_SKIP() << "cannot give a folder to another user here";

  ::testing::internal::CaptureStderr();
  const auto dir = data_dir();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(dir, tmp / ("Tavlo-" + std::to_string(::geteuid())));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_NE(err.find("refusing the fallback data directory"), std::string::npos) << err;
}

TEST(DataDir, FallbackThatIsASymlinkIsRefused) {
  TestDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  ScopedEnv home("HOME", nullptr);
  std::filesystem::create_directories(tmp / "elsewhere");
  // A symlink in the fallback's place is refused even though it points to a real folder. stderr is
  // captured only to keep the warning out of the test output.
  std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "Tavlo");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(data_dir(), tmp / ("Tavlo-" + std::to_string(::geteuid())));
  ::testing::internal::GetCapturedStderr();
}

TEST(DataDir, NoPrivateFallbackStopsTheProcess) {
  TestDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  ScopedEnv home("HOME", "");
  std::filesystem::create_directories(tmp / "elsewhere");
  std::filesystem::create_directory_symlink(tmp / "elsewhere", tmp / "Tavlo");
  // Both names are symlinks, so no private folder is left. EXPECT_DEATH runs data_dir in a child
  // process and expects this message as it ends.
  std::filesystem::create_directory_symlink(tmp / "elsewhere",
                                            tmp / ("Tavlo-" + std::to_string(::geteuid())));
  EXPECT_DEATH(data_dir(), "no private data directory available");
}

}  // namespace
}  // namespace tavlo::core::storage
