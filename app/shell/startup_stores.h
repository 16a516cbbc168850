// The start-up steps that give the commands their data: remove the temporary files that
// interrupted saves of earlier processes left in the data folder, resolve the data key in the
// secret store (a missing or unreadable key becomes a storage issue, never a stop), then load
// each store into its slot. Loads never fail: a store that cannot be read comes up empty and
// locked.
#pragma once

#include <cstdint>

#include "platform/key_store.h"

namespace tavlo::app::shell {

void resolve_key_and_load_stores(platform::KeyStore& keys, std::uint64_t now_unix);

}  // namespace tavlo::app::shell
