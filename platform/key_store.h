// KeyStore: the system's secret store as the platform layer offers it. The interface is the
// core's (core/storage/key_store.h), since the core resolves the data key through it and must
// not include the platform; the Secret Service store (linux/) and the memory store (fake/)
// implement it here under the platform's names.
#pragma once

#include "core/storage/key_store.h"

namespace tavlo::platform {

using core::storage::KeyStore;
using core::storage::KeyStoreError;

}  // namespace tavlo::platform
