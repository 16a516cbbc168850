// The process's data key: one 32-byte key in a write-once cell, set by the shell at start and
// never replaced. Reads after the set see the whole key without a lock. A ScopedCryptoState
// gives its scope a cell of its own (see scoped_state.h).
#pragma once

#include <optional>

#include "core/crypto/container.h"

namespace tavlo::core::crypto {

// A fresh key from the system random source; stops the process with "system RNG unavailable"
// when the source fails (there is nothing to fall back to).
Key random_key();

// Fills the cell. A second call stops the process with "data key initialized twice".
void set_data_key(const Key& key);

// A copy of the key, or nothing while it is unset.
std::optional<Key> current_key();

}  // namespace tavlo::core::crypto
