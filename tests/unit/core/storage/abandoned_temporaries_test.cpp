// The temporary files of saves cut short: those of processes that are gone are removed, those
// of live processes (whose save may still be running) and anything that only looks like one
// are left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/atomic_write.h"
#include "tests/unit/core/storage/test_dir.h"

namespace tavlo::core::storage {
namespace {

namespace fs = std::filesystem;
using testing_support::bytes_of;
using testing_support::entries;
using testing_support::read_bytes;
using testing_support::TestDir;
using testing_support::write_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

std::string temp_name(std::string_view target, pid_t pid, std::uint64_t counter) {
  return "." + std::string(target) + ".tmp-" + std::to_string(pid) + "-" + std::to_string(counter);
}

// A save of `bytes` to `target` in a child process that is killed (SIGKILL, as kill -9) with
// the new bytes complete on disk but not yet renamed. The child's pid, reaped: no process has
// it any more.
pid_t killed_mid_save(const fs::path& target, std::string_view bytes) {
  const pid_t child = ::fork();
  if (child == 0) {
    set_before_rename_hook_for_tests([](const fs::path&) -> int {
      ::raise(SIGKILL);
      return 0;
    });
    (void)write_atomic(target, bytes_of(bytes));
    ::_exit(1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not killed mid-way";
  return child;
}

// A process that lives until the object is destroyed.
class LiveProcess {
 public:
  LiveProcess() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char c;
      (void)::read(fds[0], &c, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(fds[0]);
    release_fd_ = fds[1];
  }
  ~LiveProcess() {
    ::close(release_fd_);
    ::waitpid(pid_, nullptr, 0);
  }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

TEST(TemporaryOwner, OnlyTheWritersOwnNamesHaveOne) {
  struct Case {
    std::string name;
    std::optional<pid_t> owner;
  };
  const Case cases[] = {
      {".todos.json.tmp-4242-0", 4242},
      {".a.tmp-1-18446744073709551615", 1},
      {".tavlo-store.tmp-77-3", 77},
      {".x.tmp-5-1.tmp-4242-9", 4242},  // a target whose own name looks like a temporary file
      {temporary_path("/data/settings.json", 12).filename(), ::getpid()},
      {"todos.json.tmp-4242-0", std::nullopt},     // no leading dot
      {"..tmp-4242-0", std::nullopt},              // no target name
      {".todos.json.tmp-4242", std::nullopt},      // no counter
      {".todos.json.tmp-4242-", std::nullopt},
      {".todos.json.tmp--0", std::nullopt},
      {".todos.json.tmp-0-0", std::nullopt},       // 0 would name our own process group
      {".todos.json.tmp-04242-0", std::nullopt},   // never written with a leading zero
      {".todos.json.tmp-4242-00", std::nullopt},
      {".todos.json.tmp-+42-0", std::nullopt},
      {".todos.json.tmp- 42-0", std::nullopt},
      {".todos.json.tmp-42a-0", std::nullopt},
      {".todos.json.tmp-42-0-1", std::nullopt},
      {".todos.json.tmp-42-0.json", std::nullopt},
      {".todos.json.tmp-99999999999999999999-0", std::nullopt},  // no such pid
      {".todos.json.tmp-42-99999999999999999999", std::nullopt},
      {".todos.json.unparsed-1700000000", std::nullopt},
      {"todos.json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_owner(c.name), c.owner) << c.name;
  // The target's name is all between the leading dot and the last marker.
  for (const auto& [name, target] : {std::pair{".todos.json.tmp-4242-0", "todos.json"},
                                     std::pair{".a.tmp-1.docx.tmp-7-3", "a.tmp-1.docx"}, std::pair{". .tmp-9-0", " "}}) {
    const auto parsed = parse_temporary_name(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->target, target) << name;
  }
}

class AbandonedTemporaries : public ::testing::Test {
 protected:
  void TearDown() override { set_before_rename_hook_for_tests(nullptr); }
  TestDir dir;
};

TEST_F(AbandonedTemporaries, ThoseOfGoneProcessesAreRemovedAndEverythingElseStays) {
  const auto target = dir / "todos.json";
  ASSERT_TRUE(write_atomic(target, bytes_of("old")));
  const pid_t gone = killed_mid_save(target, "new");
  const auto after_kill = entries(dir.path());
  ASSERT_EQ(after_kill.size(), 2u);
  const std::string left_by_kill = after_kill[0] == "todos.json" ? after_kill[1] : after_kill[0];
  ASSERT_TRUE(left_by_kill.starts_with(".todos.json.tmp-" + std::to_string(gone) + "-")) << left_by_kill;
  const std::string also_gone = temp_name("settings.json", gone, 41);
  write_bytes(dir / also_gone, bytes_of("x"));

  LiveProcess live;
  const std::vector<std::string> kept = {
      temp_name("stats.json", ::getpid(), 3),     // this process: its save may be under way
      temp_name("stats.json", live.pid(), 0),     // another live process of this user
      temp_name("contacts.json", 1, 2),           // a process that is not ours
      "." + std::string("todos.json.tmp-") + std::to_string(gone),  // not the exact pattern
      "todos.json.tmp-" + std::to_string(gone) + "-0",
      ".todos.json.unparsed-1700000000",
  };
  for (const auto& name : kept) write_bytes(dir / name, bytes_of("keep"));
  // A folder named like a temporary file, and one below: only the folder itself is swept.
  const std::string folder_named_so = temp_name("notes.json", gone, 5);
  fs::create_directory(dir / folder_named_so);
  fs::create_directory(dir / "diagnostics");
  const std::string below = temp_name("install_id", gone, 6);
  write_bytes(dir / "diagnostics" / below, bytes_of("x"));

  EXPECT_THAT(remove_abandoned_temporaries(dir.path()),
              UnorderedElementsAreArray({dir / left_by_kill, dir / also_gone}));

  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"todos.json", folder_named_so, "diagnostics"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir.path()), expected);
  EXPECT_THAT(entries(dir / "diagnostics"), ElementsAre(below));
  // The kill lost the new bytes, never the old ones.
  EXPECT_EQ(read_bytes(target), bytes_of("old"));

  EXPECT_THAT(remove_abandoned_temporaries(dir.path()), IsEmpty());
  EXPECT_THAT(remove_abandoned_temporaries(dir / "absent"), IsEmpty());
}

TEST_F(AbandonedTemporaries, ALinkNamedLikeOneIsNeitherFollowedNorRemoved) {
  const pid_t gone = killed_mid_save(dir / "gone" / "todos.json", "x");
  TestDir elsewhere;
  write_bytes(elsewhere / "victim", bytes_of("the user's file"));
  const std::string to_file = temp_name("todos.json", gone, 0);
  const std::string to_folder = temp_name("todos.json", gone, 1);
  const std::string dangling = temp_name("todos.json", gone, 2);
  fs::create_directory(dir / "links");
  fs::create_symlink(elsewhere / "victim", dir / "links" / to_file);
  fs::create_directory_symlink(elsewhere.path(), dir / "links" / to_folder);
  fs::create_symlink(elsewhere / "nothing", dir / "links" / dangling);

  EXPECT_THAT(remove_abandoned_temporaries(dir / "links"), IsEmpty());

  EXPECT_THAT(entries(dir / "links"), UnorderedElementsAreArray({to_file, to_folder, dangling}));
  for (const auto& name : {to_file, to_folder, dangling})
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "links" / name))) << name;
  EXPECT_EQ(read_bytes(elsewhere / "victim"), bytes_of("the user's file"));
}

TEST_F(AbandonedTemporaries, ASaveUnderWayInALiveProcessIsLeftToFinish) {
  const auto target = dir / "canvas.json";
  ASSERT_TRUE(write_atomic(target, bytes_of("old")));
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stops with the new bytes complete in the temporary file until the parent has swept.
    set_before_rename_hook_for_tests([&](const fs::path&) -> int {
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(2);
      return 0;
    });
    ::_exit(write_atomic(target, bytes_of("new")) ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(entries(dir.path()).size(), 2u);

  EXPECT_THAT(remove_abandoned_temporaries(dir.path()), IsEmpty());

  ASSERT_EQ(::write(go[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not complete";
  EXPECT_EQ(read_bytes(target), bytes_of("new"));
  EXPECT_THAT(entries(dir.path()), ElementsAre("canvas.json"));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace tavlo::core::storage
