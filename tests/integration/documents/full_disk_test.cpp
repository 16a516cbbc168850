// Writes that fail: a full disk or a read-only file system (real small file systems), a folder
// without write permission and a missing data key. The test forks a child that enters a user and mount namespace of its own (no privilege needed),
// mounts size-limited tmpfs folders there, and runs the document and template operations
// against them. The child reports one line per check through a pipe.
#include <fcntl.h>
#include <sched.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/documents/documents.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/templates/templates.h"
#include "core/crypto/data_key.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/data_dir.h"
#include "tests/integration/documents/documents_support.h"
#include "tests/support/namespaces.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using core::documents::TemplateFailure;
using documents::read_file;
using documents::write_file;

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Root of a namespace of its own, where mounts are private to this process.
std::string enter_namespace() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "cannot map the user";
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make the mounts private";
  return {};
}

// Gives up every capability, so that file permissions hold for this process as for anyone.
std::string drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capset, &header, data) != 0) return std::string("capset: ") + std::strerror(errno);
  return {};
}

std::string mount_small(const fs::path& at, const char* size) {
  fs::create_directories(at);
  const std::string options = std::string("size=") + size + ",mode=0700";
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return "mount " + at.string() + ": " + std::strerror(errno);
  return {};
}

std::string failure(const auto& result) {
  return result ? std::string("ok") : std::string(core::documents::failure_name(result.error()));
}

std::string issues_of(std::string_view label) {
  std::string out;
  for (const auto& issue : core::crypto::storage_issues())
    if (issue.label == label) out += issue.reason + ";";
  return out;
}

// The child's whole run: one "check=answer" line per check.
std::vector<std::string> run_in_child(const fs::path& home) {
  std::vector<std::string> lines;
  if (auto err = enter_namespace(); !err.empty()) return {"namespace=" + err};
  const fs::path data = home / "Library/Application Support/Tavlo";
  const fs::path out = home / "out";
  for (const auto& [at, size] : {std::pair{data / "documents", "16k"}, std::pair{out, "16k"}})
    if (auto err = mount_small(at, size); !err.empty()) return {"mount=" + err};

  app::runtime::ScopedRuntime runtime;
  core::crypto::set_data_key(core::crypto::random_key());
  app::hub::documents_slot().fill({});
  app::hub::templates_slot().fill({});
  const std::string big(64 << 10, 'x');
  write_file(home / "picks/big.pdf", big);
  write_file(home / "picks/small.pdf", "abc");

  // The payload does not fit: nothing of it stays, not even an issue under its label.
  lines.push_back("add big=" + failure(app::documents::document_add("big", home / "picks/big.pdf")));
  lines.push_back("payload issues=" + issues_of("document/0"));
  std::string left;
  for (const auto& e : fs::directory_iterator(data / "documents")) left += e.path().filename().string() + ";";
  lines.push_back("documents folder=" + left);
  lines.push_back("entries=" + std::to_string(app::hub::documents_slot().with([](auto& s) { return s.items.size(); }).value_or(99)));

  // A generated document that does not fit leaves the user's earlier file as it was.
  write_file(out / "letter.txt", "my letter");
  const auto added = app::templates::template_add_text("Letter", big + "{{x}}");
  lines.push_back("template=" + failure(added));
  lines.push_back("generate=" + failure(app::templates::template_generate(0, {{"x", "y"}}, out / "letter.txt")));
  lines.push_back("letter=" + read_file(out / "letter.txt"));
  const auto bulk = app::templates::template_bulk_generate(0, {{{"x", "1"}}, {{"x", "2"}}}, "letter", out.string());
  lines.push_back("bulk=" + (bulk ? core::json::compact(bulk->to_json()) : std::string("none")));
  lines.push_back("letter after bulk=" + read_file(out / "letter.txt"));
  std::string out_left;
  for (const auto& e : fs::directory_iterator(out)) out_left += e.path().filename().string() + ";";
  lines.push_back("out folder=" + out_left);

  // The same add on a file system that takes no writes at all.
  if (::mount(nullptr, (data / "documents").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    lines.push_back(std::string("remount=") + std::strerror(errno));
  lines.push_back("add read-only=" + failure(app::documents::document_add("small", home / "picks/small.pdf")));
  lines.push_back("payload issues=" + issues_of("document/0"));

  // A folder this process may not write to, once it has given up the namespace's privileges.
  fs::permissions(data / "templates", fs::perms::owner_read | fs::perms::owner_exec);
  if (auto err = drop_capabilities(); !err.empty()) lines.push_back("capabilities=" + err);
  lines.push_back("add to a closed folder=" + failure(app::templates::template_add_text("Closed", "{{x}}")));
  lines.push_back("template issues=" + issues_of("template/1"));

  // No data key: nothing can be sealed.
  {
    app::runtime::ScopedRuntime keyless;
    app::hub::documents_slot().fill({});
    fs::create_directories(home / "elsewhere");
    ::setenv("HOME", (home / "elsewhere").c_str(), 1);
    lines.push_back("add without a key=" + failure(app::documents::document_add("small", home / "picks/small.pdf")));
    lines.push_back("payload issues=" + issues_of("document/0"));
  }
  return lines;
}

TEST(DocumentsOnSmallFileSystems, EveryKindOfFailedWriteFailsCleanlyAndKeepsTheUsersFiles) {
  if (const auto why = namespaces_refused(CLONE_NEWUSER | CLONE_NEWNS)) GTEST_SKIP() << *why;
  const TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    std::string report;
    for (const auto& line : run_in_child(home.path())) report += line + "\n";
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  EXPECT_EQ(report,
            "add big=StorageFull\n"
            "payload issues=\n"
            "documents folder=\n"
            "entries=0\n"
            "template=ok\n"
            "generate=StorageFull\n"
            "letter=my letter\n"
            "bulk={\"results\":[{\"rowIndex\":0,\"fileName\":\"letter.txt\",\"ok\":false,\"reason\":\"writeFailed\"},"
            "{\"rowIndex\":1,\"fileName\":\"letter (2).txt\",\"ok\":false,\"reason\":\"writeFailed\"}],\"succeeded\":0,"
            "\"destDir\":\"" + (home.path() / "out").string() + "\"}\n"
            "letter after bulk=my letter\n"
            "out folder=letter.txt;\n"
            "add read-only=ReadOnlyFilesystem\n"
            "payload issues=\n"
            "add to a closed folder=PermissionDenied\n"
            "template issues=\n"
            "add without a key=Unknown\n"
            "payload issues=\n");
}

}  // namespace
}  // namespace tavlo::test
