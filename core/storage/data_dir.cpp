#include "core/storage/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "core/storage/private_dir.h"
#include "core/text/unicode.h"

namespace tavlo::core::storage {
namespace {

// A fallback folder that cannot be created is not refused: the writes report their own
// errors. One that exists but is not ours is.
bool claim_private_dir(const std::filesystem::path& dir) {
  return storage::claim_private_dir(dir) != DirClaim::Foreign;
}

std::filesystem::path temp_root() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp;
}

std::filesystem::path fallback_dir() {
  const auto root = temp_root();
  auto dir = root / "Tavlo";
  if (!claim_private_dir(dir)) {
    std::fprintf(stderr,
                 "[kobu] WARNING: refusing the fallback data directory %s — it is not a "
                 "private directory of this user\n",
                 dir.c_str());
    dir = root / ("Tavlo-" + std::to_string(::geteuid()));
    if (!claim_private_dir(dir)) {
      std::fprintf(stderr,
                   "[kobu] FATAL: no private data directory available (%s is not a private "
                   "directory of this user)\n",
                   dir.c_str());
      std::abort();
    }
  }
  return dir;
}

std::filesystem::path resolve_data_dir(bool warn) {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && text::is_valid_utf8(std::string_view(home))) {
    return std::filesystem::path(home) / "Library" / "Application Support" / "Tavlo";
  }
  auto dir = fallback_dir();
  if (warn)
    std::fprintf(stderr,
                 "[kobu] WARNING: could not resolve the user data directory from the environment "
                 "— falling back to %s. Settings and downloaded models will not persist.\n",
                 dir.c_str());
  return dir;
}

}  // namespace

std::filesystem::path data_dir() { return resolve_data_dir(true); }

std::filesystem::path path_for_log(const std::filesystem::path& path) {
  const auto folder = resolve_data_dir(false).lexically_normal();
  const auto inside = path.lexically_normal().lexically_relative(folder);
  if (!inside.empty() && *inside.begin() != "..") return inside;
  return path.filename();
}

std::error_code make_own_dir_private(const std::filesystem::path& dir) {
  const auto err = [](int e) { return std::error_code(e, std::generic_category()); };
  // Checked and changed through one descriptor, so a folder swapped for a link in between is
  // never the one changed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW with O_DIRECTORY reports a link as ENOTDIR on Linux: ask the path itself.
    struct stat st {};
    if (errno == ENOTDIR && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return err(ELOOP);
    return err(errno);
  }
  std::error_code ec;
  struct stat st {};
  if (::fstat(fd, &st) != 0) ec = err(errno);
  else if (st.st_uid != ::geteuid()) ec = err(EPERM);
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) ec = err(errno);
  ::close(fd);
  return ec;
}

}  // namespace tavlo::core::storage
