#include <variant>

#include "app/cloud/hosts.h"
#include "app/cloud/providers.h"
#include "core/cloud/image_media_type.h"
#include "core/crypto/base64.h"

namespace tavlo::app::cloud {

namespace {

using core::cloud::Attachment;
using core::cloud::CloudErrorCode;
using core::cloud::ImageAttachment;
using core::cloud::MessageRole;
using core::cloud::PdfAttachment;
using core::cloud::TextAttachment;
using core::json::Json;

Json part(const Attachment& attachment) {
  if (const auto* image = std::get_if<ImageAttachment>(&attachment)) {
    const std::string url = "data:" + std::string(core::cloud::image_media_type::mime_type(image->media_type)) +
                            ";base64," + core::crypto::base64_encode(image->bytes);
    return Json{{"image_url", Json{{"url", url}}}, {"type", "image_url"}};
  }
  if (const auto* pdf = std::get_if<PdfAttachment>(&attachment)) {
    return Json{{"file", Json{{"file_data", "data:application/pdf;base64," + core::crypto::base64_encode(pdf->bytes)},
                              {"filename", pdf->name}}},
                {"type", "file"}};
  }
  const auto& text = std::get<TextAttachment>(attachment);
  return Json{{"text", document_text(text.name, text.text)}, {"type", "text"}};
}

CloudError plain(CloudErrorCode code) { return {code, 0, std::nullopt}; }

}  // namespace

std::string OpenAi::url(const CloudRequest&) const { return api_base(kind_) + "/v1/chat/completions"; }

Headers OpenAi::headers(const ApiKey& key) const {
  return {{"authorization", "Bearer " + key.text}, {"content-type", "application/json"}};
}

Json OpenAi::body(const CloudRequest& request) const {
  Json messages = Json::array();
  if (!request.system.empty()) messages.push_back(Json{{"content", request.system}, {"role", "system"}});
  bool attached = request.attachments.empty();
  for (const auto& m : request.messages) {
    const bool user = m.role == MessageRole::User;
    Json content = m.content;
    if (user && !attached) {
      content = Json::array();
      for (const auto& a : request.attachments) content.push_back(part(a));
      content.push_back(Json{{"text", m.content}, {"type", "text"}});
      attached = true;
    }
    messages.push_back(Json{{"content", std::move(content)}, {"role", user ? "user" : "assistant"}});
  }
  return Json{{"max_completion_tokens", request.max_tokens}, {"messages", std::move(messages)}, {"model", request.model}};
}

CloudError OpenAi::error_for(long status, std::string_view body) const {
  std::string kind;
  if (auto parsed = core::json::parse(body)) {
    const Json& error = member(*parsed, "error");
    if (const Json& type = member(error, "type"); type.is_string()) kind = type.get<std::string>();
    else if (const Json& code = member(error, "code"); code.is_string()) kind = code.get<std::string>();
  }
  switch (status) {
    case 400:
      if (kind == "model_not_found") return plain(CloudErrorCode::ModelUnavailable);
      if (kind == "content_policy_violation") return plain(CloudErrorCode::ContentRejected);
      return plain(CloudErrorCode::Malformed);
    case 401:
    case 403: return plain(CloudErrorCode::AuthFailed);
    case 404: return plain(CloudErrorCode::ModelUnavailable);
    case 413: return CloudError::too_large(limits().max_total_bytes);
    case 429: return plain(kind == "insufficient_quota" ? CloudErrorCode::QuotaExhausted : CloudErrorCode::RateLimited);
    default: return {CloudErrorCode::ProviderError, 0, static_cast<std::uint16_t>(status)};
  }
}

SendResult OpenAi::read_reply(const Json& reply) const {
  const Json& choices = member(reply, "choices");
  const Json& choice = first_of(choices);
  const Json& finish = member(choice, "finish_reason");
  if (finish.is_string() && finish.get<std::string>() == "content_filter")
    return core::Err(plain(CloudErrorCode::ContentRejected));
  const Json& content = member(member(choice, "message"), "content");
  if (!content.is_string() || content.get<std::string>().empty())
    return core::Err(plain(CloudErrorCode::ProviderError));
  const Json& usage = member(reply, "usage");
  const Json& model = member(reply, "model");
  return CloudReply{content.get<std::string>(), model.is_string() ? model.get<std::string>() : std::string(),
                    token_count(member(usage, "prompt_tokens")), token_count(member(usage, "completion_tokens")),
                    finish.is_string() && finish.get<std::string>() == "length"};
}

}  // namespace tavlo::app::cloud
