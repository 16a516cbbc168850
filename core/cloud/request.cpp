/*
 * Checks a cloud request against a provider's limits, measuring each attachment at its size on the
 * wire, and shortens an API key to a display hint. validate reports a malformed request first,
 * then too many attachments, then the first attachment over its own limit, then an oversized
 * total.
 */
#include <algorithm>
#include <limits>

#include "core/cloud/types.h"
#include "core/saturating.h"
#include "core/text/unicode.h"

namespace tavlo::core::cloud {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Binary files travel as base64: four characters for every started group of three bytes.
std::uint64_t base64_length(std::uint64_t n) { return (n / 3 + (n % 3 != 0)) * 4; }

std::uint64_t wire_size(const Attachment& a) {
  if (const auto* image = std::get_if<ImageAttachment>(&a)) return base64_length(image->bytes.size());
  if (const auto* pdf = std::get_if<PdfAttachment>(&a)) return base64_length(pdf->bytes.size());
  // Text travels unencoded, so its byte count is used directly.
  return std::get<TextAttachment>(a).text.size();
}

}  // namespace

CloudError CloudError::too_large(std::uint64_t limit_bytes) {
  // The limit is reported in whole KiB, rounded down and clamped to 32 bits: 1500 bytes gives 1.
  const std::uint64_t kb = limit_bytes / 1024;
  const std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
  return {CloudErrorCode::TooLarge, static_cast<std::uint32_t>(std::min(kb, cap)), std::nullopt};
}

std::optional<CloudError> CloudRequest::validate(const CloudRequest& request,
                                                 const ProviderLimits& limits) {
  if (text::trim(request.model).empty() || request.max_tokens == 0 || request.messages.empty() ||
      request.messages.back().role == MessageRole::Assistant)
    return CloudError::malformed();
  if (request.attachments.size() > limits.max_attachments)
    return CloudError::too_large(limits.max_total_bytes);
  std::uint64_t total = 0;
  for (const Attachment& a : request.attachments) {
    const std::uint64_t size = wire_size(a);
    if (size > limits.max_attachment_bytes) return CloudError::too_large(limits.max_attachment_bytes);
    // Saturating holds the sum at the maximum instead of wrapping, so a huge total still fails the
    // final check.
    total = saturating_add(total, size);
  }
  if (total > limits.max_total_bytes) return CloudError::too_large(limits.max_total_bytes);
  return std::nullopt;
}

std::string ApiKey::hint(std::string_view key) {
  // Walk back four code points from the end; the key is never copied beyond them.
  std::size_t start = key.size();
  for (int taken = 0; taken < 4 && start > 0; ++taken) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(key[start]) & 0xC0) == 0x80) --start;
  }
  return std::string("\u2026") + std::string(key.substr(start));
}

}  // namespace tavlo::core::cloud
