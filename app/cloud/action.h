// Every cloud call of the application goes through call_provider: it reads the provider's key,
// sends the request and turns the outcome into a CloudActionResult. A failure that may pass on
// its own is kept for ten minutes in the retry store under a retry id, so the user can try
// again with one click; the hub's cloud actions (run, retry, dismiss) and the overlay's cloud
// instructions share that store. Beside it, the instruction deliveries keep the instruction
// text of each failed overlay instruction under its retry id.
//
// Nothing here is saved: the store and the deliveries live in the runtime and end with it.
// The store's lock is held only while its list changes, never during a call; it comes before
// the deliveries' lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/result.h"
#include "core/cloud/types.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace tavlo::app::cloud::action {

using core::cloud::Attachment;
using core::cloud::CloudActionResult;
using core::cloud::CloudError;
using core::cloud::CloudRequest;
using core::cloud::ProviderLimits;
using core::settings::CloudProviderKind;

inline constexpr std::chrono::seconds kRetryWindow{600};
// Beside a newly stored failure, at most this many older ones stay.
inline constexpr std::size_t kOlderKept = 3;
inline constexpr std::chrono::milliseconds kDeadline{180'000};
inline constexpr std::uint32_t kMaxTokens = 8192;

// One stored retry: the request as it was sent, its provider, and when it was stored (the
// runtime's monotonic clock).
struct Pending {
  CloudRequest request;
  CloudProviderKind provider = CloudProviderKind::Gemini;
  std::chrono::nanoseconds stored_at{0};
};

// A request to the provider and model of the current settings (the model trimmed, or the
// provider's own default when nothing is left of it), with the actions' deadline and token
// limit.
struct Configured {
  CloudRequest request;
  CloudProviderKind provider = CloudProviderKind::Gemini;
};
Configured configured_request(std::string system, std::string message);

// The hub's cloud action: the prompt (unchanged), an optional system text and an optional
// attached file, to the provider and model of the current settings.
CloudActionResult run(const std::string& prompt, const std::optional<std::string>& system,
                      const std::optional<std::filesystem::path>& attachment_path);

CloudActionResult call_provider(const CloudRequest& request, CloudProviderKind provider);

// Takes the stored failure out and calls again; "malformed" when the id is not (or no longer)
// stored. A retry that fails again retryably is stored under a new id.
CloudActionResult retry(std::uint64_t id);

// Removes the stored failure and its delivery; an unknown id changes nothing.
void dismiss(std::uint64_t id);

// The failed result for `error`; a retryable error with a request is stored first and carries
// its retry id.
CloudActionResult insert(const CloudError& error, std::optional<Pending> pending);

// The ids in the store, oldest first (expired ones included until the store is next touched).
std::vector<std::uint64_t> stored_ids();

// The instruction deliveries of the overlay's failed cloud instructions.
void add_delivery(std::uint64_t id, std::string instruction);
std::optional<std::string> take_delivery(std::uint64_t id);

// Reads an attached file for a provider with these limits: an image by its first bytes, a PDF
// by "%PDF-", else UTF-8 text. A file too large for the limits is refused by its size, before
// it is read ("too_large" with the exceeded limit); one that is no ordinary file (a pipe, refused
// without waiting for a writer, a device or a folder) is "not_ordinary_file"; a file that cannot
// be read or is none of the three is "unsupported_attachment", as is a path that holds a NUL byte.
core::Result<Attachment, CloudError> read_attachment(const std::filesystem::path& path, const ProviderLimits& limits);
// The same, from a file the caller has already opened for reading (at its start); `path` only
// gives the attachment its name. The caller's descriptor stays open.
core::Result<Attachment, CloudError> read_open_attachment(int fd, const std::filesystem::path& path,
                                                          const ProviderLimits& limits);

}  // namespace tavlo::app::cloud::action
