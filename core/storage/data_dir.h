// The user data folder: $HOME/Library/Application Support/Tavlo, where every store, payload
// and model file lives. Computed afresh on every call (never cached) and not created here,
// except for the fallback below; the writes create the folders they need.
#pragma once

#include <filesystem>
#include <system_error>

namespace tavlo::core::storage {

// $HOME/Library/Application Support/Tavlo. When HOME is unset, empty or not valid UTF-8, the
// system temporary folder joined with "Tavlo" instead, with a warning on standard error at
// every call. That shared folder is created 0700 and used only when it is a real directory
// owned by this user; otherwise "Tavlo-<uid>" beside it is tried the same way, and when that
// one is taken as well the process stops rather than write user data where another user
// could read or plant it.
std::filesystem::path data_dir();

// How a log line names a file of the data folder: its path inside the folder, so that the
// line carries neither the user's home nor their account name. A path outside the folder is
// named by its file name alone. Resolves the folder as data_dir() does, without its warning.
std::filesystem::path path_for_log(const std::filesystem::path& path);

// Makes a folder of this user's 0700, as the folders the writes create are: for folders that
// earlier versions created with the creation mask's mode (0755), and for the data folder at
// every start. Only `dir` itself changes, never a folder above it. Nothing changes for a path
// that is missing (ENOENT), a symbolic link (ELOOP), not a folder (ENOTDIR) or a folder of
// another user (EPERM): what is not ours is not ours to change. Otherwise the error of
// opening or changing it; none once it is 0700.
std::error_code make_own_dir_private(const std::filesystem::path& dir);

}  // namespace tavlo::core::storage
