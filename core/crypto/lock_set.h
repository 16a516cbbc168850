// The lock set: labels of stores whose file could not be opened with the current key (or with
// no key). A locked label refuses every write until its store is reset, so a wrong key never
// overwrites data. In memory only; empty at every start. Labels compare exactly.
#pragma once

#include <string_view>

namespace tavlo::core::crypto {

void lock_store(std::string_view label);
void unlock_store(std::string_view label);
bool is_locked(std::string_view label);

}  // namespace tavlo::core::crypto
