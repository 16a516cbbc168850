// Claiming a folder that must be this user's alone (the data folder's fallback under the
// shared temporary directory, the runtime folder of the bridge): created 0700 when missing,
// accepted when it already is a real directory owned by this user (its mode made exactly
// 0700), refused otherwise, since a folder someone else made first could be read or seeded.
// And making the folders the writes need, private as well.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tavlo::core::storage {

enum class DirClaim {
  Ours,         // a private folder of this user now
  Uncreatable,  // could not be created (for instance its parent is missing)
  Foreign,      // exists, but is not a private directory of this user
};

// `why`, when given, receives a short reason for anything but Ours.
DirClaim claim_private_dir(const std::filesystem::path& dir, std::string* why = nullptr);

// Creates whichever folders of `dir` are missing (as create_directories does), each made 0700
// whatever the creation mask, since everything the application writes is the user's alone.
// Folders that already exist, ours or not, keep the mode they have. The error of the first
// step that failed; an existing non-folder on the way is ENOTDIR.
std::error_code create_dirs_private(const std::filesystem::path& dir);

}  // namespace tavlo::core::storage
