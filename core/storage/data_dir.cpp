#include "core/storage/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "core/text/unicode.h"

namespace tavlo::core::storage {
namespace {

// Whether `dir` is (now) a private directory of ours: created 0700 when missing, accepted
// when it already is a real directory owned by this user, refused otherwise. A folder in the
// shared temporary directory that someone else made first could be read or seeded by them.
bool claim_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The creation mask may only have taken bits away; make the mode exact.
    return ::chmod(dir.c_str(), 0700) == 0;
  }
  if (errno != EEXIST) {
    // Cannot create it (for instance the temporary folder is missing): nothing to refuse; the
    // writes will report their own errors.
    return true;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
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

}  // namespace

std::filesystem::path data_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && text::is_valid_utf8(std::string_view(home))) {
    return std::filesystem::path(home) / "Library" / "Application Support" / "Tavlo";
  }
  auto dir = fallback_dir();
  std::fprintf(stderr,
               "[kobu] WARNING: could not resolve the user data directory from the environment "
               "— falling back to %s. Settings and downloaded models will not persist.\n",
               dir.c_str());
  return dir;
}

}  // namespace tavlo::core::storage
