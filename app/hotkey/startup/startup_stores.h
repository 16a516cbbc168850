// The start-up steps that give the commands their data: remove what interrupted saves of
// earlier processes left behind, resolve the data key in the secret
// store (every problem becomes a storage issue under "keychain", never a stop), then load each
// store into its slot and remove the stored files no loaded store names. Loads never fail: a
// store that cannot be read comes up empty and locked.
#pragma once

#include <cstdint>

#include "core/storage/key_resolution.h"
#include "platform/key_store.h"

namespace tavlo::app::hotkey::imp {

// Makes the data folder 0700 when it exists and is this user's: earlier versions left it with
// the creation mask's mode (0755), where other users could list it. A folder that is missing is
// left to the first write, which creates it private; any other failure is logged, not a stop.
void make_data_folder_private();

// Removes the temporary files that saves cut short by a crash or a kill left in the folders
// the atomic writes land in (the data folder, the recordings, documents and templates folders
// and the diagnostics folders), when the process that made them is gone; a line says how many
// went.
void remove_abandoned_saves();

// Once the stores are loaded: removes the documents' and templates' stored files that are no
// entry's file name in their store's file and that are older than that file (left by a kill
// between a payload's write and its store's save), but only for a store whose file read whole
// and whose label is not locked; a line says how many went.
void remove_orphan_payloads();

// Sets the data key from the secret store, or makes one on a first start. A secret store that
// keeps start-up waiting (a desktop keyring asking for its password) is announced with one
// line after a moment, so a terminal user knows why nothing moves.
core::storage::KeyResolution resolve_data_key_at_startup(platform::KeyStore& keys);

// Loads every store into its slot, in start-up's order; `now_unix` stamps a note imported from
// the legacy scratchpad.
void load_stores(std::uint64_t now_unix);

}  // namespace tavlo::app::hotkey::imp
