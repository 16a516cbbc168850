// Swaps the process's data key, lock set and storage-issue set for empty ones (no key, nothing
// locked, no issues) for as long as the object lives, and puts the previous ones back at its
// end. Tests hold one per case; it is not test-only, so the application may hold one for its run. Scopes nest and end
// innermost first. Begin and end a scope while no other thread uses these cells: a thread that
// does anyway does not crash, but may read or write the wrong scope's cells.
#pragma once

namespace tavlo::core::crypto {

struct CryptoCells;

class ScopedCryptoState {
 public:
  ScopedCryptoState();
  ~ScopedCryptoState();
  ScopedCryptoState(const ScopedCryptoState&) = delete;
  ScopedCryptoState& operator=(const ScopedCryptoState&) = delete;

 private:
  CryptoCells* installed_;
  CryptoCells* previous_;
};

}  // namespace tavlo::core::crypto
