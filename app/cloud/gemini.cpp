/*
 * Builds the request URL, headers and body for this provider's generateContent endpoint and reads
 * its replies. body gives every message a parts array, with the attachments made by part ahead of
 * the first user message's text; error_for maps an HTTP status to a CloudError; read_reply joins
 * the first candidate's text parts into a CloudReply.
 */
#include <variant>

#include "app/cloud/hosts.h"
#include "app/cloud/providers.h"
#include "core/cloud/image_media_type.h"
#include "core/crypto/base64.h"
#include "core/text/url.h"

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
    return Json{{"inlineData", Json{{"data", core::crypto::base64_encode(image->bytes)},
                                    {"mimeType", std::string(core::cloud::image_media_type::mime_type(image->media_type))}}}};
  }
  if (const auto* pdf = std::get_if<PdfAttachment>(&attachment))
    return Json{{"inlineData", Json{{"data", core::crypto::base64_encode(pdf->bytes)}, {"mimeType", "application/pdf"}}}};
  const auto& text = std::get<TextAttachment>(attachment);
  // A text file goes as a plain text part, its name and text joined by document_text.
  return Json{{"text", document_text(text.name, text.text)}};
}

CloudError plain(CloudErrorCode code) { return {code, 0, std::nullopt}; }

}  // namespace

std::string Gemini::url(const CloudRequest& request) const {
  // The model is percent-encoded so it stays one path segment whatever characters it holds.
  return api_base(kind_) + "/v1beta/models/" + core::text::percent_encode(request.model) + ":generateContent";
}

Headers Gemini::headers(const ApiKey& key) const {
  return {{"x-goog-api-key", key.text}, {"content-type", "application/json"}};
}

Json Gemini::body(const CloudRequest& request) const {
  Json contents = Json::array();
  // True from the start when nothing is attached, so the attachments go only into the first user
  // message.
  bool attached = request.attachments.empty();
  for (const auto& m : request.messages) {
    const bool user = m.role == MessageRole::User;
    Json parts = Json::array();
    if (user && !attached) {
      for (const auto& a : request.attachments) parts.push_back(part(a));
      attached = true;
    }
    parts.push_back(Json{{"text", m.content}});
    // Any role other than User is sent as model.
    contents.push_back(Json{{"parts", std::move(parts)}, {"role", user ? "user" : "model"}});
  }
  Json out{{"contents", std::move(contents)}, {"generationConfig", Json{{"maxOutputTokens", request.max_tokens}}}};
  if (!request.system.empty())
    out["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", request.system}}})}};
  return out;
}

CloudError Gemini::error_for(long status, std::string_view body) const {
  switch (status) {
    case 400:
      // A 400 is an authentication failure only when the body mentions API_KEY_INVALID; otherwise
      // the request is taken as malformed.
      return plain(body.find("API_KEY_INVALID") != std::string_view::npos ? CloudErrorCode::AuthFailed
                                                                          : CloudErrorCode::Malformed);
    case 401:
    case 403: return plain(CloudErrorCode::AuthFailed);
    case 404: return plain(CloudErrorCode::ModelUnavailable);
    case 413: return CloudError::too_large(limits().max_total_bytes);
    case 429:
    // 503 counts as rate limiting, and 504 below as a timeout.
    case 503: return plain(CloudErrorCode::RateLimited);
    case 504: return plain(CloudErrorCode::Timeout);
    default: return {CloudErrorCode::ProviderError, 0, static_cast<std::uint16_t>(status)};
  }
}

SendResult Gemini::read_reply(const Json& reply) const {
  const Json& candidates = member(reply, "candidates");
  // Only the first candidate is read.
  const Json& candidate = first_of(candidates);
  const Json& finish = member(candidate, "finishReason");
  const std::string finish_reason = finish.is_string() ? finish.get<std::string>() : std::string();
  // A reply stopped for RECITATION or SAFETY is rejected even if it holds text.
  if (finish_reason == "RECITATION" || finish_reason == "SAFETY")
    return core::Err(plain(CloudErrorCode::ContentRejected));
  const Json& parts = member(member(candidate, "content"), "parts");
  if (!parts.is_array()) return core::Err(plain(CloudErrorCode::ProviderError));
  std::string text;
  for (const auto& p : parts)
    if (const Json& piece = member(p, "text"); piece.is_string()) text += piece.get<std::string>();
  if (text.empty()) return core::Err(plain(CloudErrorCode::ProviderError));
  const Json& usage = member(reply, "usageMetadata");
  const Json& model = member(reply, "modelVersion");
  // Truncated only when the candidate finished on MAX_TOKENS; the model is empty when the reply
  // gives no version.
  return CloudReply{std::move(text), model.is_string() ? model.get<std::string>() : std::string(),
                    token_count(member(usage, "promptTokenCount")), token_count(member(usage, "candidatesTokenCount")),
                    finish_reason == "MAX_TOKENS"};
}

}  // namespace tavlo::app::cloud
