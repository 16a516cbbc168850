#include "app/cloud/provider.h"

#include <algorithm>
#include <limits>

#include "app/cloud/hosts.h"
#include "app/cloud/https_post.h"
#include "app/cloud/providers.h"
#include "app/runtime/runtime.h"
#include "core/diagnostics/sanitize.h"
#include "core/json/reader.h"
#include "core/text/unicode.h"

namespace tavlo::app::cloud {

namespace {

using core::cloud::CloudErrorCode;
using core::json::Json;

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Whatever a provider or the transport echoes back never carries the key on into a log line.
std::string without_key(std::string text, std::string_view key) {
  if (key.empty()) return text;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 5))
    text.replace(at, key.size(), "<key>");
  return text;
}

std::string code_name(const CloudError& e) { return std::string(core::json::enum_name(e.code)); }

}  // namespace

const CloudProvider& provider(CloudProviderKind kind) {
  static const Anthropic anthropic;
  static const OpenAi openai;
  static const Gemini gemini;
  switch (kind) {
    case CloudProviderKind::Anthropic: return anthropic;
    case CloudProviderKind::OpenAi: return openai;
    case CloudProviderKind::Gemini: break;
  }
  return gemini;
}

std::uint64_t max_reply_bytes(std::uint32_t max_tokens) {
  constexpr std::uint64_t kTokenBytes = 128;
  constexpr std::uint64_t kJsonBytesPerByte = 6;
  constexpr std::uint64_t kBeside = std::uint64_t{4} << 20;
  return std::uint64_t{max_tokens} * kTokenBytes * kJsonBytesPerByte + kBeside;
}

SendResult HttpsProvider::send(const ApiKey& key, const CloudRequest& request, const OnProgress& on_progress) const {
  if (auto invalid = CloudRequest::validate(request, limits())) return core::Err(*invalid);
  const std::string name(id());
  // A control character would end the key's header line and start a header of its own.
  if (has_control(key.text)) {
    runtime::log_line("[kobu] " + name + " request not sent: the saved key holds a control character");
    return core::Err(CloudError{CloudErrorCode::AuthFailed, 0, std::nullopt});
  }

  const std::string payload = core::json::compact(sorted_keys(body(request)));
  if (on_progress) on_progress({ProgressNotice::Kind::Start, payload.size()});
  auto response = https_post({url(request), headers(key), payload, request.timeout, ca_file(),
                              static_cast<std::size_t>(max_reply_bytes(request.max_tokens)),
                              runtime::quitting()});

  auto transport_failure = [&](const TransportFailure& failure) -> SendResult {
    const CloudError error{failure.timed_out ? CloudErrorCode::Timeout : CloudErrorCode::Network, 0, std::nullopt};
    runtime::log_line("[kobu] " + name + " request failed: " + code_name(error) + " (" +
                      without_key(failure.message, key.text) + ")");
    return core::Err(error);
  };
  if (!response) return transport_failure(response.error());

  if (response->status >= 400) {
    // A body that broke off cannot be read: the status alone decides. Read as text, a byte
    // that is no UTF-8 becomes U+FFFD.
    const std::string text = response->broken_off ? std::string() : core::text::encode(core::text::decode(response->body));
    const CloudError error = error_for(response->status, text);
    runtime::log_line("[kobu] " + name + " request failed: http " + std::to_string(response->status) + " -> " +
                      code_name(error) + " \u00b7 " +
                      core::diagnostics::sanitize_message(without_key(text, key.text)));
    return core::Err(error);
  }
  if (response->broken_off) return transport_failure(*response->broken_off);

  auto parsed = core::json::parse(response->body);
  if (!parsed) {
    runtime::log_line("[kobu] " + name + " response was not valid JSON: " + without_key(parsed.error(), key.text));
    return core::Err(CloudError{CloudErrorCode::ProviderError, 0, std::nullopt});
  }
  auto reply = read_reply(*parsed);
  if (reply && on_progress) on_progress({ProgressNotice::Kind::Finish, response->body.size()});
  return reply;
}

std::string document_text(std::string_view name, std::string_view text) {
  std::string out = "<document name=\"";
  out += name;
  out += "\">\n";
  out += text;
  out += "\n</document>";
  return out;
}

Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& k : keys) out[k] = sorted_keys(value.at(k));
  return out;
}

std::uint32_t token_count(const Json& value) {
  if (!value.is_number_unsigned()) return 0;  // negative, fractional or absent
  return static_cast<std::uint32_t>(value.get<std::uint64_t>() & std::numeric_limits<std::uint32_t>::max());
}

namespace {
const Json& null_json() {
  static const Json null_value;
  return null_value;
}
}  // namespace

const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) return null_json();
  const auto it = value.find(std::string(key));
  return it == value.end() ? null_json() : *it;
}

const Json& first_of(const Json& value) {
  return value.is_array() && !value.empty() ? value[0] : null_json();
}

}  // namespace tavlo::app::cloud
