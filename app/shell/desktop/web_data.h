// What the hub's web view keeps between runs: its website data (local storage: collapsed
// sections, the command mode) in "webview" inside the data folder, 0700, and the bridge port
// the pages were last served from. Local storage belongs to an origin, and the pages' origin
// is the bridge's "http://127.0.0.1:<port>", so a new port every start would lose it: the
// desktop asks for the remembered port again (headless runs keep an ephemeral one).
#pragma once

#include <filesystem>

#include "core/result.h"

namespace tavlo::app::shell::desktop {

// data_dir()/"webview", created 0700 (an existing one is made 0700).
core::Result<std::filesystem::path> prepare_web_data_dir();

// The port kept in `dir`, or 0 when none (or an unreadable one) is kept.
int remembered_bridge_port(const std::filesystem::path& dir);

// Keeps `port` in `dir`, atomically; an error names what failed.
core::Status remember_bridge_port(const std::filesystem::path& dir, int port);

}  // namespace tavlo::app::shell::desktop
