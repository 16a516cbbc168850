/*
 * Turns cloud errors and replies into the results and JSON objects the hub and overlay read, and
 * separates a quick entry's answer from its trailing memory block. failed fills needs_settings
 * from the error. Both result types build their JSON through put_ok and put_failed.
 * QuickEntryResult::from reuses a CloudActionResult and changes only the answer's text.
 */
#include "core/cloud/result.h"

#include "core/json/reader.h"
#include "core/text/unicode.h"

namespace tavlo::core::cloud {

namespace {

using json::Json;
using C = CloudErrorCode;

void put_code(Json& out, const CloudError& error) {
  out["code"] = std::string(json::enum_name(error.code));
  // limit_kb appears only for too_large; other codes carry no such key.
  if (error.code == C::TooLarge) out["limit_kb"] = error.limit_kb;
}

void put_failed(Json& out, const CloudFailed& f) {
  out["status"] = "failed";
  put_code(out, f.error);
  // A missing retry id is written as null rather than left out.
  out["retry_id"] = f.retry_id ? Json(*f.retry_id) : Json(nullptr);
  out["needs_settings"] = f.needs_settings;
}

void put_ok(Json& out, const CloudOk& a) {
  out["status"] = "ok";
  out["text"] = a.text;
  out["truncated"] = a.truncated;
  out["model"] = a.model;
  out["input_tokens"] = a.input_tokens;
  out["output_tokens"] = a.output_tokens;
}

constexpr std::string_view kOpen = "<MEMORY>";
constexpr std::string_view kClose = "</MEMORY>";

}  // namespace

bool needs_settings(const CloudError& error) {
  switch (error.code) {
    case C::NoApiKey:
    case C::AuthFailed:
    case C::QuotaExhausted:
    case C::Malformed: return true;
    default: return false;
  }
}

bool is_retryable(const CloudError& error) {
  switch (error.code) {
    case C::RateLimited:
    case C::Timeout:
    case C::Network:
    case C::KeyStoreUnavailable: return true;
    // A provider error without a status, or with a status of 500 or above, may pass. A status such
    // as 400 is not retried.
    case C::ProviderError: return !error.status || *error.status >= 500;
    default: return false;
  }
}

Json error_json(const CloudError& error) {
  Json out = Json::object();
  put_code(out, error);
  // The status is written as null when the provider gave none.
  if (error.code == C::ProviderError) out["status"] = error.status ? Json(*error.status) : Json(nullptr);
  return out;
}

CloudActionResult CloudActionResult::ok(const CloudReply& reply) {
  return {CloudOk{reply.text, reply.truncated, reply.model, reply.input_tokens, reply.output_tokens}};
}

CloudActionResult CloudActionResult::failed(const CloudError& error, std::optional<std::uint64_t> retry_id) {
  return {CloudFailed{error, retry_id, needs_settings(error)}};
}

Json CloudActionResult::to_json() const {
  Json out = Json::object();
  if (const auto* a = answer()) put_ok(out, *a);
  else put_failed(out, *failure());
  return out;
}

std::pair<std::string, std::optional<std::string>> split_memory(std::string_view text) {
  const std::size_t open = text.find(kOpen);
  // Without an opening tag the whole trimmed text is the answer.
  if (open == std::string_view::npos) return {std::string(text::trim(text)), std::nullopt};
  const std::string answer(text::trim(text.substr(0, open)));
  const std::string_view rest = text.substr(open + kOpen.size());
  // The block must close at the very end and follow a non-empty answer. "Done <MEMORY>x</MEMORY>"
  // gives "Done" and "x", while a lone "<MEMORY>x</MEMORY>" stays whole as the answer.
  if (rest.size() >= kClose.size() && text.ends_with(kClose) && !answer.empty()) {
    const std::string memory(text::trim(rest.substr(0, rest.size() - kClose.size())));
    if (!memory.empty()) return {answer, memory};
  }
  // An unclosed or empty block is dropped, leaving the text before it as the answer.
  if (!answer.empty()) return {answer, std::nullopt};
  return {std::string(text::trim(text)), std::nullopt};
}

QuickEntryResult QuickEntryResult::from(const CloudActionResult& result) {
  if (const auto* f = result.failure()) return {*f};
  // The answer is copied so that only its text changes; model, token counts and truncation pass
  // through.
  CloudOk answer = *result.answer();
  auto [text, memory] = split_memory(answer.text);
  answer.text = std::move(text);
  return {QuickEntryOk{std::move(answer), std::move(memory)}};
}

Json QuickEntryResult::to_json() const {
  Json out = Json::object();
  if (const auto* ok = std::get_if<QuickEntryOk>(&value)) {
    put_ok(out, ok->answer);
    out["memory"] = ok->memory ? Json(*ok->memory) : Json(nullptr);
  } else {
    put_failed(out, std::get<CloudFailed>(value));
  }
  return out;
}

}  // namespace tavlo::core::cloud
