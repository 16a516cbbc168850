// The user data folder: $HOME/Library/Application Support/Tavlo, where every store, payload
// and model file lives. Computed afresh on every call (never cached) and not created here,
// except for the fallback below; the writes create the folders they need.
#pragma once

#include <filesystem>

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

}  // namespace tavlo::core::storage
