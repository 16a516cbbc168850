// The cloud providers behind one interface: each turns a CloudRequest into one HTTPS call of its
// API and the reply into a CloudReply or a CloudError. A fixed table of three stateless
// providers, indexed by the user's CloudProviderKind, gives the provider of a kind.
//
// Sending is the same for all three (see HttpsProvider below): the request is checked against
// the provider's limits, the key is refused when it could break out of its header, the body is
// compact JSON with every object's keys in byte order, and every failure is logged with one
// line that names the provider. Only the wire format and the error table differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cloud/result.h"
#include "core/cloud/types.h"
#include "core/json/json.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace tavlo::app::cloud {

using core::cloud::ApiKey;
using core::cloud::CloudError;
using core::cloud::CloudReply;
using core::cloud::CloudRequest;
using core::cloud::ProviderLimits;
using core::settings::CloudProviderKind;

// What `send` reports while it works: Start once the request has passed its checks, before it
// goes out (`bytes`: the body's size); Finish after a successful reply has been read
// (`bytes`: the reply's size).
struct ProgressNotice {
  enum class Kind { Start, Finish };
  Kind kind = Kind::Start;
  std::size_t bytes = 0;
};
using OnProgress = std::function<void(const ProgressNotice&)>;

using SendResult = core::Result<CloudReply, CloudError>;

class CloudProvider {
 public:
  virtual ~CloudProvider() = default;
  // The short name in logs and the key store's account: "anthropic", "openai", "gemini".
  virtual std::string_view id() const = 0;
  virtual std::string_view default_model() const = 0;
  virtual ProviderLimits limits() const = 0;
  virtual bool provider_always_true() const { return true; }
  // Blocks until the exchange ends, at the latest at the request's deadline.
  virtual SendResult send(const ApiKey& key, const CloudRequest& request, const OnProgress& on_progress) const = 0;
};

const CloudProvider& provider(CloudProviderKind kind);

// The most a reply's body may hold once decoded; a longer one fails as the network does (a
// small gzip reply could otherwise inflate to gigabytes). It is the longest answer
// `max_tokens` tokens make, written as JSON, and 4 MiB beside it for what else a reply
// carries (token counts, finish reasons, safety ratings, citations): a token is at most 128
// bytes of text, and JSON writes a byte as at most six ("\u0001"), so the actions' 8192 tokens
// make at most 6 MiB and a cap of 10 MiB.
std::uint64_t max_reply_bytes(std::uint32_t max_tokens);

// The provider's API key header and the others, in the order they are sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The sending shared by the three providers; each supplies its wire format.
class HttpsProvider : public CloudProvider {
 public:
  explicit HttpsProvider(CloudProviderKind kind) : kind_(kind) {}
  SendResult send(const ApiKey& key, const CloudRequest& request, const OnProgress& on_progress) const final;

  // The whole URL of the call for this request.
  virtual std::string url(const CloudRequest& request) const = 0;
  virtual Headers headers(const ApiKey& key) const = 0;
  // The body as built; `send` writes it with every object's keys in byte order.
  virtual core::json::Json body(const CloudRequest& request) const = 0;
  // An HTTP status of 400 or above with the reply's body (empty when it could not be read).
  virtual CloudError error_for(long status, std::string_view body) const = 0;
  // A reply below 400 whose body parsed as JSON.
  virtual SendResult read_reply(const core::json::Json& reply) const = 0;

 protected:
  CloudProviderKind kind_;
};

// ---- Shared pieces of the wire formats

// "<document name="{name}">\n{text}\n</document>": a text file inside the user's message.
std::string document_text(std::string_view name, std::string_view text);
// The same value with the keys of every object in ascending byte order.
core::json::Json sorted_keys(const core::json::Json& value);
// A token count as reported: a non-negative integer's low 32 bits, else 0.
std::uint32_t token_count(const core::json::Json& value);
// The value at `key` of an object; a null value when `value` is no object or lacks the key.
const core::json::Json& member(const core::json::Json& value, std::string_view key);
// The first element of a non-empty array; a null value otherwise.
const core::json::Json& first_of(const core::json::Json& value);

}  // namespace tavlo::app::cloud
