// The three providers' wire formats: chat completions (OpenAi), messages (Anthropic) and
// generateContent (Gemini). Reached through cloud::provider(kind); declared here for their tests.
#pragma once

#include "app/cloud/provider.h"

namespace tavlo::app::cloud {

class OpenAi final : public HttpsProvider {
 public:
  OpenAi() : HttpsProvider(CloudProviderKind::OpenAi) {}
  std::string_view id() const override { return "openai"; }
  std::string_view default_model() const override { return "gpt-5.4-mini"; }
  ProviderLimits limits() const override { return {4'194'304, 8'388'608, 8}; }
  std::string url(const CloudRequest& request) const override;
  Headers headers(const ApiKey& key) const override;
  core::json::Json body(const CloudRequest& request) const override;
  CloudError error_for(long status, std::string_view body) const override;
  SendResult read_reply(const core::json::Json& reply) const override;
};

class Anthropic final : public HttpsProvider {
 public:
  Anthropic() : HttpsProvider(CloudProviderKind::Anthropic) {}
  std::string_view id() const override { return "anthropic"; }
  std::string_view default_model() const override { return "claude-haiku-4-5"; }
  ProviderLimits limits() const override { return {31'457'280, 31'457'280, 16}; }
  std::string url(const CloudRequest& request) const override;
  Headers headers(const ApiKey& key) const override;
  core::json::Json body(const CloudRequest& request) const override;
  CloudError error_for(long status, std::string_view body) const override;
  SendResult read_reply(const core::json::Json& reply) const override;
};

class Gemini final : public HttpsProvider {
 public:
  Gemini() : HttpsProvider(CloudProviderKind::Gemini) {}
  std::string_view id() const override { return "gemini"; }
  std::string_view default_model() const override { return "gemini-flash-lite-latest"; }
  ProviderLimits limits() const override { return {20'971'520, 20'971'520, 16}; }
  // The model id is a segment of the path, percent-encoded so that no id can reach another
  // path or add a query.
  std::string url(const CloudRequest& request) const override;
  Headers headers(const ApiKey& key) const override;
  core::json::Json body(const CloudRequest& request) const override;
  // The body is searched for "API_KEY_INVALID", not parsed.
  CloudError error_for(long status, std::string_view body) const override;
  SendResult read_reply(const core::json::Json& reply) const override;
};

}  // namespace tavlo::app::cloud
