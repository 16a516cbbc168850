#include "core/storage/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/storage/private_dir.h"
#include "core/text/unicode.h"

namespace tavlo::core::storage {
namespace {

// Process-wide, so two writes never share a temporary name, whatever files they target.
std::atomic<std::uint64_t> g_temp_counter{0};

#ifdef TAVLO_TEST_HOOKS
std::function<int(const std::filesystem::path&)>& before_rename_hook() {
  static std::function<int(const std::filesystem::path&)> hook;
  return hook;
}
#endif

IoStatus write_all(int fd, const crypto::Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::from_errno(errno));
    }
    if (n == 0) return Err(IoError::other("failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Makes the rename itself durable; a failure here does not undo a completed replacement.
void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint64_t counter) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) name = "tavlo-store";
  const std::string tmp_name =
      "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter);
  return target.parent_path() / tmp_name;
}

IoStatus write_atomic(const std::filesystem::path& target, crypto::Bytes bytes) {
  const auto parent = target.parent_path();
  if (!parent.empty()) {
    if (const auto ec = create_dirs_private(parent)) return Err(IoError::from_errno(ec.value()));
  }

  const auto tmp = temporary_path(target, g_temp_counter.fetch_add(1));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err(IoError::from_errno(errno));

  auto fail = [&](IoError e) -> IoStatus {
    ::unlink(tmp.c_str());
    return Err(std::move(e));
  };

  // The creation mask may have taken bits away; the file is the user's alone either way.
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(IoError::from_errno(err));
  }
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    return fail(w.error());
  }
  // Flushed before the rename: otherwise a power loss can leave the new name pointing at an
  // empty or partial file, with the old contents already gone.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(IoError::from_errno(err));
  }
  if (::close(fd) != 0) return fail(IoError::from_errno(errno));

#ifdef TAVLO_TEST_HOOKS
  if (auto& hook = before_rename_hook())
    if (const int injected = hook(tmp); injected != 0) return fail(IoError::from_errno(injected));
#endif

  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(IoError::from_errno(errno));
  sync_directory(parent);
  return {};
}

#ifdef TAVLO_TEST_HOOKS
void set_before_rename_hook_for_tests(std::function<int(const std::filesystem::path&)> hook) {
  before_rename_hook() = std::move(hook);
}
#endif

}  // namespace tavlo::core::storage
