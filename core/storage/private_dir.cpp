#include "core/storage/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavlo::core::storage {

DirClaim claim_private_dir(const std::filesystem::path& dir, std::string* why) {
  auto fail = [&](DirClaim claim, const std::string& reason) {
    if (why) *why = dir.string() + ": " + reason;
    return claim;
  };
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The creation mask may only have taken bits away; make the mode exact.
    if (::chmod(dir.c_str(), 0700) != 0) return fail(DirClaim::Foreign, std::strerror(errno));
    return DirClaim::Ours;
  }
  if (errno != EEXIST) return fail(DirClaim::Uncreatable, std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(DirClaim::Foreign, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(DirClaim::Foreign, "not a folder");
  if (st.st_uid != ::geteuid()) return fail(DirClaim::Foreign, "belongs to another user");
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(DirClaim::Foreign, std::strerror(errno));
  return DirClaim::Ours;
}

}  // namespace tavlo::core::storage
