/*
 * Keeps storage issues as (label, reason) pairs in the current cells, each call under the issue
 * set's mutex. A reason starting with kWriteFailedPrefix counts as a write failure, so
 * clear_write_issues_for and has_retryable_write_issue act only on those, while
 * clear_storage_issues_for drops every pair of the label.
 */
#include "core/crypto/storage_issues.h"

#include <mutex>

#include "core/crypto/cells.h"
#include "core/crypto/lock_set.h"

namespace tavlo::core::crypto {
namespace {

bool is_write_failure(const std::string& reason) { return reason.starts_with(kWriteFailedPrefix); }

}  // namespace

void record_storage_issue(std::string_view label, std::string_view reason) {
  auto& s = cells().issues;
  std::lock_guard g(s.mu);
  s.pairs.insert(StorageIssue{std::string(label), std::string(reason)});
}

std::vector<StorageIssue> storage_issues() {
  auto& s = cells().issues;
  std::lock_guard g(s.mu);
  return {s.pairs.begin(), s.pairs.end()};
}

void clear_write_issues_for(std::string_view label) {
  auto& s = cells().issues;
  std::lock_guard g(s.mu);
  // Labels compare exactly, so "Notes" and "notes" keep separate issues.
  std::erase_if(s.pairs, [&](const StorageIssue& i) {
    return i.label == label && is_write_failure(i.reason);
  });
}

void clear_storage_issues_for(std::string_view label) {
  auto& s = cells().issues;
  std::lock_guard g(s.mu);
  std::erase_if(s.pairs, [&](const StorageIssue& i) { return i.label == label; });
}

bool has_retryable_write_issue(std::string_view label) {
  if (is_locked(label)) return false;  // takes and releases the lock set's mutex first
  auto& s = cells().issues;
  std::lock_guard g(s.mu);
  // Returns at the first matching write failure, so a label with several such reasons still gives
  // one true.
  for (const auto& i : s.pairs)
    if (i.label == label && is_write_failure(i.reason)) return true;
  return false;
}

}  // namespace tavlo::core::crypto
