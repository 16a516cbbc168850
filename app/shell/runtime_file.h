// The headless bridge's address for local clients (tests, a browser-based front end):
// {"port": …, "token": …} in $XDG_RUNTIME_DIR/tavlo/bridge.json, folder 0700, file 0600.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace tavlo::app::shell {

core::Result<std::filesystem::path> write_bridge_file(int port, const std::string& token);

}  // namespace tavlo::app::shell
