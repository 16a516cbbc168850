// What a cloud call gives back: the provider's reply, and the result the hub and the overlay
// receive (an answer, or a failure with its retry id and whether the user must visit the cloud
// settings), with their JSON forms. Plain data and pure rules; the calls themselves live in
// the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/cloud/types.h"
#include "core/json/json.h"

namespace tavlo::core::cloud {

// A provider's answer. Token counts are 0 when the provider reported none; `model` is empty
// then too.
struct CloudReply {
  std::string text;
  std::string model;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  bool truncated = false;
  bool operator==(const CloudReply&) const = default;
};

// The failures that need the user in the cloud settings: no key, a rejected key, no credit, a
// request the provider refused as invalid.
bool needs_settings(const CloudError& error);

// The failures that may pass on their own and are kept for a retry: rate limits, time-outs,
// the network, the key store, and provider errors without a status or with a server status.
bool is_retryable(const CloudError& error);

// The error as a value of its own (the key commands' error reply): {code}, with limit_kb for
// too_large and status (number or null) for provider_error.
json::Json error_json(const CloudError& error);

struct CloudOk {
  std::string text;
  bool truncated = false;
  std::string model;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  bool operator==(const CloudOk&) const = default;
};

struct CloudFailed {
  CloudError error;
  std::optional<std::uint64_t> retry_id;
  bool needs_settings = false;
  bool operator==(const CloudFailed&) const = default;
};

struct CloudActionResult {
  std::variant<CloudOk, CloudFailed> value;

  static CloudActionResult ok(const CloudReply& reply);
  // A failure without a retry id; needs_settings follows the error.
  static CloudActionResult failed(const CloudError& error, std::optional<std::uint64_t> retry_id = std::nullopt);

  bool is_ok() const { return std::holds_alternative<CloudOk>(value); }
  const CloudOk* answer() const { return std::get_if<CloudOk>(&value); }
  const CloudFailed* failure() const { return std::get_if<CloudFailed>(&value); }
  bool operator==(const CloudActionResult&) const = default;

  // {"status": "ok", text, truncated, model, input_tokens, output_tokens} or
  // {"status": "failed", code, [limit_kb], retry_id, needs_settings}. The "status" key is the
  // result's own here, so a provider error's HTTP status is left out.
  json::Json to_json() const;
};

// An overlay quick entry's result: an answer split from the memory block the quick entry's
// prompt asks the model to end with, or the failure unchanged.
struct QuickEntryOk {
  CloudOk answer;
  std::optional<std::string> memory;
  bool operator==(const QuickEntryOk&) const = default;
};

struct QuickEntryResult {
  std::variant<QuickEntryOk, CloudFailed> value;

  static QuickEntryResult from(const CloudActionResult& result);
  bool operator==(const QuickEntryResult&) const = default;
  // As CloudActionResult's, with "memory" (text or null) after output_tokens in the ok form.
  json::Json to_json() const;
};

// The answer and the memory of a quick entry's text: the memory only when the text ends with a
// whole, non-empty <MEMORY>…</MEMORY> block after a non-empty answer.
std::pair<std::string, std::optional<std::string>> split_memory(std::string_view text);

}  // namespace tavlo::core::cloud
