// The storage-issue set: (label, reason) pairs describing what went wrong with a store, for the
// shell to list, retry and reset. Pairs are unique; one label may carry several reasons. A
// reason beginning with "write failed:" marks a failed write, the only retryable kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavlo::core::crypto {

struct StorageIssue {
  std::string label;
  std::string reason;
  bool operator==(const StorageIssue&) const = default;
};

inline constexpr std::string_view kWriteFailedPrefix = "write failed:";

void record_storage_issue(std::string_view label, std::string_view reason);
// A snapshot in no particular order; callers that show it sort it themselves.
std::vector<StorageIssue> storage_issues();
// Removes the label's "write failed:" pairs and keeps its others.
void clear_write_issues_for(std::string_view label);
void clear_storage_issues_for(std::string_view label);
// False for a locked label; otherwise whether it carries a "write failed:" reason. Asks the
// lock set and the issue set one after the other, never holding both locks.
bool has_retryable_write_issue(std::string_view label);

}  // namespace tavlo::core::crypto
