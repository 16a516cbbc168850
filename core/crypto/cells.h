// Internal to core/crypto: the process-wide cells of the data key, the lock set and the
// storage-issue set, kept together so that a ScopedCryptoState swaps all three at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/crypto/container.h"
#include "core/crypto/storage_issues.h"

namespace tavlo::core::crypto {

// Write-once: set_data_key moves the state from unset through writing to set, so a reader that
// sees "set" (acquire) sees the whole key.
struct DataKeyCell {
  enum : int { kUnset = 0, kWriting = 1, kSet = 2 };
  std::atomic<int> state{kUnset};
  Key key{};
};

struct LockSet {
  std::mutex mu;
  std::unordered_set<std::string> labels;
};

struct IssueHash {
  std::size_t operator()(const StorageIssue& i) const {
    const std::size_t a = std::hash<std::string>{}(i.label);
    const std::size_t b = std::hash<std::string>{}(i.reason);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

struct IssueSet {
  std::mutex mu;
  std::unordered_set<StorageIssue, IssueHash> pairs;
};

struct CryptoCells {
  DataKeyCell data_key;
  LockSet locks;
  IssueSet issues;

  // Back to no key, nothing locked, no issues, for a scope that reuses cells another left.
  void clear();
};

// The one accessor: the cells of the innermost ScopedCryptoState, else the process's own.
CryptoCells& cells();

}  // namespace tavlo::core::crypto
