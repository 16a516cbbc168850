// The ways out of a storage issue that the hub offers: save a store again after a failed write
// (retry_storage_issue), give up the contents of one locked store and start it empty
// (reset_storage_issue), and, when the data key itself is lost, delete all local data and the
// key so that the next start begins afresh (reset_all_local_data). Each acts only on what the
// lock and issue sets say at the moment of the call; none restarts anything.
#pragma once

#include <string_view>

#include "app/bridge/registry/registry.h"
#include "core/result.h"

namespace tavlo::app::shell {

// Saves the store of `label` again when its last write failed; the store writer clears the
// label's issues on success and records a new one on failure.
core::Status retry_storage_issue(std::string_view label);

// Writes the empty store over the locked store of `label` (a store that owns payload files
// deletes those first) and unlocks it; a failed write leaves it locked with its old contents.
core::Status reset_store_issue(std::string_view label);

// Only behind a "keychain" issue: deletes the store files and the payload folders (the models
// and diagnostics stay), makes sure no encrypted data is left, then deletes the data key from
// the secret store. The running process keeps its state until the restart.
core::Status reset_all_local_data();

void register_storage_recovery_commands(bridge::CommandRegistry& registry);

}  // namespace tavlo::app::shell
