// Claiming a folder that must be this user's alone (the data folder's fallback under the
// shared temporary directory, the runtime folder of the bridge): created 0700 when missing,
// accepted when it already is a real directory owned by this user (its mode made exactly
// 0700), refused otherwise, since a folder someone else made first could be read or seeded.
#pragma once

#include <filesystem>
#include <string>

namespace tavlo::core::storage {

enum class DirClaim {
  Ours,         // a private folder of this user now
  Uncreatable,  // could not be created (for instance its parent is missing)
  Foreign,      // exists, but is not a private directory of this user
};

// `why`, when given, receives a short reason for anything but Ours.
DirClaim claim_private_dir(const std::filesystem::path& dir, std::string* why = nullptr);

}  // namespace tavlo::core::storage
