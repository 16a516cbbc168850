// Private atomic replacement of a file: the bytes go to a 0600 temporary file beside the
// target (".<name>.tmp-<pid>-<counter>"), are flushed to disk, and are renamed over the
// target, so a reader sees the old file or the new one, never a mix. A failed write removes
// its temporary file and leaves the target as it was. A target whose path holds a NUL byte is
// refused before anything is touched (core/storage/nul_free.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/crypto/container.h"
#include "core/storage/io_error.h"

namespace tavlo::core::storage {

// Creates missing parent folders (each 0700, see create_dirs_private), then writes and renames
// as above.
IoStatus write_atomic(const std::filesystem::path& target, crypto::Bytes bytes);

// A file the user keeps outside the data folder (an export, a generated document) written the
// same way: into a temporary file in the target's own folder, renamed over the target, so a
// full disk or any other failure leaves an earlier file whole. The folder is not created; a
// replaced file keeps its permissions, a new one gets the creation mask's share of 0666.
IoStatus replace_file(const std::filesystem::path& target, const crypto::Bytes& bytes);

// The temporary name for `target` with the given counter value ("tavlo-store" stands in for a
// missing or non-UTF-8 file name).
std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint64_t counter);

// A temporary name read back: the <name> of the target and the <pid> of the writing process
// of ".<name>.tmp-<pid>-<counter>", both numbers plain decimal as temporary_path writes them.
struct TemporaryName {
  std::string_view target;
  pid_t owner = 0;
};
std::optional<TemporaryName> parse_temporary_name(std::string_view file_name);
// The writing process of a temporary name; nothing for any other name.
std::optional<pid_t> temporary_owner(std::string_view file_name);

// Removes the temporary files in `folder` (not below it) whose writing process no longer
// exists: what saves cut short by a crash or a kill left behind, which nothing else would ever
// remove. Only regular files named exactly as temporary_path names them, and when `of_target`
// is given only those whose target name it takes; a symbolic link is neither followed nor
// removed. The file of a process that still exists (this one, or one of another user) is kept,
// as its save may still be under way. Gives the paths it removed.
std::vector<std::filesystem::path> remove_abandoned_temporaries(
    const std::filesystem::path& folder, const std::function<bool(std::string_view target)>& of_target = nullptr);

#ifdef TAVLO_TEST_HOOKS
// Runs after the temporary file of a data-folder write (write_atomic) is complete and closed,
// right before the rename, with its path: lets tests observe temporary names, simulate a
// crash at the worst moment, or fail the write with a chosen system error (a nonzero return
// is taken as the rename's errno).
void set_before_rename_hook_for_tests(std::function<int(const std::filesystem::path&)> hook);
#endif

}  // namespace tavlo::core::storage
