/*
 * Opens the folder once and walks its entries. Each entry is filtered by name, then by its status
 * taken with fstatat relative to the folder's descriptor without following links. A matching entry
 * is removed with unlinkat against that same descriptor. If the folder cannot be opened, the list
 * is empty.
 */
#include "core/storage/folder_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/storage/nul_free.h"

namespace tavlo::core::storage {

std::vector<std::filesystem::path> remove_regular_files(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& by_name,
    const std::function<bool(std::string_view name, const struct stat& st)>& by_file) {
  std::vector<std::filesystem::path> removed;
  if (!nul_free(folder.native())) return removed;
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return removed;
  // On success fdopendir owns dir_fd and closedir closes it, so the descriptor is closed here only
  // on failure.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return removed;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!by_name(name)) continue;
    struct stat st {};
    // A link reports as a link and fails S_ISREG. An entry that vanished is skipped.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!by_file(name, st)) continue;
    // A failed unlink is skipped; only actual removals are listed.
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) removed.push_back(folder / name);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace tavlo::core::storage
