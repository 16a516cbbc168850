// Removing the files a folder should not hold any more (what interrupted writes left behind),
// safely against whatever else stands there: the folder is opened once, and each entry is
// examined and removed relative to it, the entry itself and never where it leads, so only a
// regular file directly in the folder can go; a symbolic link is neither followed nor removed.
// A folder whose path holds a NUL byte is not opened (core/storage/nul_free.h).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace tavlo::core::storage {

// Removes the regular files of `folder` (not below it) that `by_name` takes by their name and
// then `by_file` takes by their name and status, and gives the paths it removed. `by_name`
// comes first so that an entry of no interest costs no system call.
std::vector<std::filesystem::path> remove_regular_files(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& by_name,
    const std::function<bool(std::string_view name, const struct stat& st)>& by_file);

}  // namespace tavlo::core::storage
