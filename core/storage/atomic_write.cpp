#include "core/storage/atomic_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "core/storage/folder_sweep.h"
#include "core/storage/nul_free.h"
#include "core/storage/private_dir.h"
#include "core/text/unicode.h"

namespace tavlo::core::storage {
namespace {

// Process-wide, so two writes never share a temporary name, whatever files they target.
std::atomic<std::uint64_t> g_temp_counter{0};

// How many taken temporary names a write passes over before it gives up.
constexpr int kTemporaryNameAttempts = 16;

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

// A number as std::to_string writes it: digits only, no sign, no leading zero but for 0 itself.
template <class T>
std::optional<T> plain_decimal(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  for (char ch : s)
    if (ch < '0' || ch > '9') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Existence is all that counts: a signal we may not send (EPERM) still means a live process.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

std::optional<TemporaryName> parse_temporary_name(std::string_view file_name) {
  constexpr std::string_view kMarker = ".tmp-";
  const auto marker = file_name.rfind(kMarker);
  // A leading dot and a name of at least one character before the marker.
  if (marker == std::string_view::npos || marker < 2 || file_name.front() != '.') return std::nullopt;
  const auto numbers = file_name.substr(marker + kMarker.size());
  const auto dash = numbers.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = plain_decimal<pid_t>(numbers.substr(0, dash));
  // Process ids start at 1; 0 would name our own process group to kill().
  if (!pid || *pid <= 0 || !plain_decimal<std::uint64_t>(numbers.substr(dash + 1))) return std::nullopt;
  return TemporaryName{file_name.substr(1, marker - 1), *pid};
}

std::optional<pid_t> temporary_owner(std::string_view file_name) {
  const auto parsed = parse_temporary_name(file_name);
  if (!parsed) return std::nullopt;
  return parsed->owner;
}

std::vector<std::filesystem::path> remove_abandoned_temporaries(const std::filesystem::path& folder,
                                                                const std::function<bool(std::string_view)>& of_target) {
  return remove_regular_files(
      folder,
      [&of_target](std::string_view name) {
        const auto temporary = parse_temporary_name(name);
        return temporary && (!of_target || of_target(temporary->target));
      },
      [](std::string_view name, const struct stat&) { return !process_exists(parse_temporary_name(name)->owner); });
}

std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint64_t counter) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) name = "tavlo-store";
  const std::string tmp_name =
      "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter);
  return target.parent_path() / tmp_name;
}

namespace {

// Writes `bytes` to a fresh temporary file beside `target` and renames it over the target.
// `mode`: the new file's permissions (applied past the creation mask), or none for what the
// creation mask leaves of 0666. `data_file`: a file of the data folder, which the tests' hook
// may fail; the user's own files are not the hook's.
IoStatus write_and_rename(const std::filesystem::path& target, const crypto::Bytes& bytes, std::optional<mode_t> mode,
                          bool data_file) {
  const auto parent = target.parent_path();
  // Only a file this call creates is written: whatever already has the name (a leftover of an
  // earlier process with the same id, or a pipe someone put in the user's folder, which would
  // hold the write open for ever) is passed over for the next name.
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    tmp = temporary_path(target, g_temp_counter.fetch_add(1));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode ? *mode : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Err(IoError::from_errno(errno));

  auto fail = [&](IoError e) -> IoStatus {
    ::unlink(tmp.c_str());
    return Err(std::move(e));
  };

  if (mode && ::fchmod(fd, *mode) != 0) {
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
  if (auto& hook = before_rename_hook(); hook && data_file)
    if (const int injected = hook(tmp); injected != 0) return fail(IoError::from_errno(injected));
#else
  (void)data_file;
#endif

  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(IoError::from_errno(errno));
  sync_directory(parent);
  return {};
}

}  // namespace

IoStatus write_atomic(const std::filesystem::path& target, crypto::Bytes bytes) {
  if (!nul_free(target.native())) return Err(IoError::other(std::string(kNulInPath)));
  const auto parent = target.parent_path();
  if (!parent.empty()) {
    if (const auto ec = create_dirs_private(parent)) return Err(IoError::from_errno(ec.value()));
  }
  // The creation mask may take bits away; the file is the user's alone either way.
  return write_and_rename(target, bytes, 0600, /*data_file=*/true);
}

IoStatus replace_file(const std::filesystem::path& target, const crypto::Bytes& bytes) {
  if (!nul_free(target.native())) return Err(IoError::other(std::string(kNulInPath)));
  // A file being replaced keeps its permissions; a new one gets what the creation mask gives.
  std::optional<mode_t> mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  return write_and_rename(target, bytes, mode, /*data_file=*/false);
}

#ifdef TAVLO_TEST_HOOKS
void set_before_rename_hook_for_tests(std::function<int(const std::filesystem::path&)> hook) {
  before_rename_hook() = std::move(hook);
}
#endif

}  // namespace tavlo::core::storage
