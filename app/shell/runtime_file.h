// The headless bridge's address for local clients (tests, a browser-based front end):
// {"port": …, "token": …} in $XDG_RUNTIME_DIR/tavlo/bridge.json, folder 0700, file 0600.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace tavlo::app::shell {

// $XDG_RUNTIME_DIR/tavlo, or a private folder under the temporary folder when the variable
// is unset (created 0700 and refused when another user owns it).
core::Result<std::filesystem::path> runtime_dir();

core::Result<std::filesystem::path> write_bridge_file(int port, const std::string& token);

}  // namespace tavlo::app::shell
