/*
 * Claims or makes folders that only the current user may use. claim_private_dir tries to create
 * the folder first; when it already exists, it checks the folder's type and owner before
 * tightening its mode. create_dirs_private recurses up to the first existing ancestor, then
 * creates each missing level 0700 on the way back down. Both call the system directly and report
 * failures by errno.
 */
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
  // lstat does not follow a symbolic link, so a link to a folder, even one of this user, is
  // Foreign.
  if (::lstat(dir.c_str(), &st) != 0) return fail(DirClaim::Foreign, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(DirClaim::Foreign, "not a folder");
  if (st.st_uid != ::geteuid()) return fail(DirClaim::Foreign, "belongs to another user");
  // Only the permission bits count, setuid, setgid and sticky included; a folder already at
  // exactly 0700 is accepted without a chmod call.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(DirClaim::Foreign, std::strerror(errno));
  return DirClaim::Ours;
}

std::error_code create_dirs_private(const std::filesystem::path& dir) {
  auto is_folder = [&] {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  const auto err = [](int e) { return std::error_code(e, std::generic_category()); };
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::error_code() : err(ENOTDIR);
  if (errno != ENOENT) return err(errno);
  if (const auto parent = dir.parent_path(); parent != dir)
    if (auto ec = create_dirs_private(parent)) return ec;
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Another thread or process made it in the meantime: its mode is not ours to change.
    if (errno == EEXIST && is_folder()) return {};
    return err(errno);
  }
  if (::chmod(dir.c_str(), 0700) != 0) return err(errno);
  return {};
}

}  // namespace tavlo::core::storage
