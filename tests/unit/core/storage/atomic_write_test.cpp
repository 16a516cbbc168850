/*
 * Tests write_atomic, which writes the new bytes into a hidden temporary file in the target's
 * folder and renames it over the target, so a reader sees either the old file or the new one. A
 * before-rename hook, installed with set_before_rename_hook_for_tests, receives the temporary path
 * just before the rename and can record it, inject an errno as a failure, or end the process
 * there. Forked children play the saves that die midway, so the parent can look at what they leave
 * on disk. The last table checks how write errors are sorted into kinds and turned into
 * user-facing reasons.
 */
#include "core/storage/atomic_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/storage/write_failure.h"
#include "tests/unit/core/storage/test_dir.h"

namespace tavlo::core::storage {
namespace {

using testing_support::bytes_of;
using testing_support::entries;
using testing_support::mode_of;
using testing_support::read_bytes;
using testing_support::TestDir;
using ::testing::ElementsAre;

class AtomicWrite : public ::testing::Test {
 protected:
  // The hook is cleared here so that one a test installed cannot reach the writes of later tests.
  void TearDown() override { set_before_rename_hook_for_tests(nullptr); }
  TestDir dir;
};

// Under umask 022, a file created with the common 0666 mode would end up 0644, so 0600 shows the
// write sets its own private mode. The missing folders a and b are created on the way, and only
// the target is left, with no temporary behind it. An empty second write must still replace the
// file: zero bytes is valid content.
TEST_F(AtomicWrite, CreatesMissingFoldersAndLeavesOnePrivateFile) {
  const auto target = dir / "a" / "b" / "todos.json";
  testing_support::ScopedUmask umask(022);
  ASSERT_TRUE(write_atomic(target, bytes_of("hello")));
  EXPECT_EQ(read_bytes(target), bytes_of("hello"));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_THAT(entries(target.parent_path()), ElementsAre("todos.json"));

  ASSERT_TRUE(write_atomic(target, bytes_of("")));
  EXPECT_TRUE(read_bytes(target).empty());
  EXPECT_THAT(entries(target.parent_path()), ElementsAre("todos.json"));
}

TEST_F(AtomicWrite, TemporaryNamesDifferOnlyInAGrowingCounter) {
  std::vector<std::string> names;
  // The temporary must sit in the target's own folder, which keeps the rename on one filesystem,
  // and must already be 0600 before it becomes the target.
  set_before_rename_hook_for_tests([&](const std::filesystem::path& tmp) {
    names.push_back(tmp.filename());
    EXPECT_EQ(tmp.parent_path(), dir.path());
    EXPECT_EQ(mode_of(tmp), 0600u);
    return 0;
  });
  ASSERT_TRUE(write_atomic(dir / "stats.json", bytes_of("1")));
  ASSERT_TRUE(write_atomic(dir / "stats.json", bytes_of("2")));
  ASSERT_EQ(names.size(), 2u);
  const std::string prefix = ".stats.json.tmp-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(names[0].starts_with(prefix)) << names[0];
  ASSERT_TRUE(names[1].starts_with(prefix)) << names[1];
  // The counter is the text after the prefix; two saves in a row from one process must differ by
  // exactly one, for example ...-5 and then ...-6.
  EXPECT_EQ(std::stoull(names[1].substr(prefix.size())),
            std::stoull(names[0].substr(prefix.size())) + 1);
}

// The name is a dot, the target's file name, '.tmp-', the current pid and the given counter. A
// target whose name holds an odd byte, and the root, which has no file name, both get a fixed base
// name instead.
TEST_F(AtomicWrite, TemporaryNameStandInForOddFileNames) {
  EXPECT_EQ(temporary_path(dir / "settings.json", 7).filename(),
            ".settings.json.tmp-" + std::to_string(::getpid()) + "-7");
  EXPECT_EQ(temporary_path(std::filesystem::path(std::string("/x/bad\xff")), 3).filename(),
            ".tavlo-store.tmp-" + std::to_string(::getpid()) + "-3");
  EXPECT_EQ(temporary_path("/", 0).filename(), ".tavlo-store.tmp-" + std::to_string(::getpid()) + "-0");
}

TEST_F(AtomicWrite, CrashBetweenWriteAndRenameLeavesTheOldFile) {
  const auto target = dir / "todos.json";
  ASSERT_TRUE(write_atomic(target, bytes_of("old contents")));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The hook exits with 0, and the code after write_atomic exits with 1, so status 0 proves the
  // child died exactly at the point before the rename.
  if (child == 0) {
    // The process dies with the new bytes complete on disk but not yet renamed.
    set_before_rename_hook_for_tests([](const std::filesystem::path&) -> int { ::_exit(0); });
    (void)write_atomic(target, bytes_of("new contents"));
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the simulated crash point was not reached";

  EXPECT_EQ(read_bytes(target), bytes_of("old contents"));
  const auto names = entries(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // With exactly two entries, the one that is not the target is the temporary the child left; it
  // is named with the child's pid and holds the complete new bytes.
  const std::string leftover = names[0] == "todos.json" ? names[1] : names[0];
  EXPECT_TRUE(leftover.starts_with(".todos.json.tmp-" + std::to_string(child) + "-")) << leftover;
  EXPECT_EQ(read_bytes(dir / leftover), bytes_of("new contents"));
}

TEST_F(AtomicWrite, FailedWriteRemovesItsTemporaryAndKeepsTheTarget) {
  const auto target = dir / "notes.json";
  ASSERT_TRUE(write_atomic(target, bytes_of("kept")));
  // Returning a non-zero errno from the hook makes the save fail as if the OS had reported ENOSPC
  // just before the rename; the error keeps that code, the target keeps its bytes and the
  // temporary is removed.
  set_before_rename_hook_for_tests([](const std::filesystem::path&) { return ENOSPC; });
  auto r = write_atomic(target, bytes_of("lost"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_error(), ENOSPC);
  EXPECT_EQ(read_bytes(target), bytes_of("kept"));
  EXPECT_THAT(entries(dir.path()), ElementsAre("notes.json"));
}

TEST_F(AtomicWrite, RealRenameFailureRemovesItsTemporary) {
  // A non-empty folder where the file should be: the rename itself fails.
  std::filesystem::create_directories(dir / "canvas.json" / "inside");
  // No hook here: rename cannot replace a non-empty folder, so the OS itself fails the save, and
  // the temporary must still be removed.
  auto r = write_atomic(dir / "canvas.json", bytes_of("x"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().os_error(), 0);
  EXPECT_THAT(entries(dir.path()), ElementsAre("canvas.json"));
}

TEST_F(AtomicWrite, ParentThatIsAFileFails) {
  testing_support::write_bytes(dir / "plain", bytes_of("x"));
  // A path component is a regular file, so the folders cannot be created; the error must carry an
  // OS code, not 0.
  auto r = write_atomic(dir / "plain" / "todos.json", bytes_of("y"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().os_error(), 0);
}

TEST(WriteFailure, ClassesAndReasons) {
  struct Case {
    IoError error;
    WriteFailureKind kind;
    std::string reason;
  };
  // ENOSPC, EROFS, EACCES and EPERM get fixed wording, other errno values become Unknown with the
  // system's own message, and errors that are not from the OS keep their own text; every reason
  // has the same 'write failed: ' prefix.
  const Case cases[] = {
      {IoError::from_errno(ENOSPC), WriteFailureKind::StorageFull, "write failed: storage full"},
      {IoError::from_errno(EROFS), WriteFailureKind::ReadOnlyFilesystem,
       "write failed: read-only filesystem"},
      {IoError::from_errno(EACCES), WriteFailureKind::PermissionDenied,
       "write failed: permission denied"},
      {IoError::from_errno(EPERM), WriteFailureKind::PermissionDenied,
       "write failed: permission denied"},
      {IoError::from_errno(EIO), WriteFailureKind::Unknown, "write failed: Input/output error"},
      {IoError::from_errno(EDQUOT), WriteFailureKind::Unknown, "write failed: Disk quota exceeded"},
      {IoError::other("tasks is locked pending storage-key resolution"), WriteFailureKind::Unknown,
       "write failed: tasks is locked pending storage-key resolution"},
      {IoError::other("failed to write whole buffer"), WriteFailureKind::Unknown,
       "write failed: failed to write whole buffer"},
      {IoError::encrypt_failed(crypto::EncryptError::SealFailed), WriteFailureKind::Unknown,
       "write failed: encryption failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_write_error(c.error), c.kind) << c.error.text();
    EXPECT_EQ(write_failure_reason(classify_write_error(c.error), c.error), c.reason);
  }
}

// A pipe put where the next temporary file would go (someone else's, in a folder the user
// shares) is passed over: the write neither waits for a reader nor writes through it.
TEST_F(AtomicWrite, ANameAlreadyTakenByAPipeIsPassedOver) {
  const auto target = dir / "notes.json";
  std::string last_temporary;
  set_before_rename_hook_for_tests([&](const std::filesystem::path& tmp) {
    last_temporary = tmp.filename().string();
    return 0;
  });
  ASSERT_TRUE(write_atomic(target, bytes_of("first")));
  set_before_rename_hook_for_tests(nullptr);
  // The counter is the text after the last dash, since the pid comes before it.
  const auto dash = last_temporary.rfind('-');
  ASSERT_NE(dash, std::string::npos) << last_temporary;
  const std::uint64_t used = std::stoull(last_temporary.substr(dash + 1));
  // The next four counters are taken by FIFOs; if the first save used 5, names ending in 6 to 9
  // are blocked, so the counters the second save would try first are all taken.
  for (std::uint64_t next = used + 1; next <= used + 4; ++next)
    ASSERT_EQ(::mkfifo(temporary_path(target, next).c_str(), 0600), 0) << std::strerror(errno);

  // On its own thread, so that a write stuck on a pipe fails the test instead of hanging it.
  auto answered = std::make_shared<std::promise<bool>>();
  // The promise is shared with the detached thread, so the thread can still set it safely if the
  // write hangs past the timeout and the test has already returned.
  auto answer = answered->get_future();
  std::thread([answered, target] { answered->set_value(bool(write_atomic(target, bytes_of("second")))); }).detach();
  // Opening a FIFO for writing blocks until a reader appears, so a hang here means the write
  // opened one of them; ten seconds bound that wait.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the write waits on a pipe";
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(read_bytes(target), bytes_of("second"));
  // lstat does not follow links, so this checks that each FIFO is still in place and still a FIFO:
  // the save neither removed nor replaced any of them.
  for (std::uint64_t next = used + 1; next <= used + 4; ++next) {
    struct stat st {};
    ASSERT_EQ(::lstat(temporary_path(target, next).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

}  // namespace
}  // namespace tavlo::core::storage
