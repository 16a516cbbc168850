// The user's private runtime folder: what lives only while the application runs (the
// bridge's address, screenshots between capture and reading).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace tavlo::app::base {

// $XDG_RUNTIME_DIR/tavlo, or a private folder under the temporary folder when the variable
// is unset (created 0700 and refused when another user owns it).
core::Result<std::filesystem::path> runtime_dir();

// The folder `name` inside runtime_dir(), claimed the same way: 0700, this user's alone.
core::Result<std::filesystem::path> private_runtime_subdir(std::string_view name);

}  // namespace tavlo::app::base
