/*
 * Builds the request body for this provider's messages endpoint and reads its replies. body puts
 * the attachments, as blocks made by block, ahead of the text of the first user message; error_for
 * maps an HTTP status and the error body's type to a CloudError; read_reply joins the reply's text
 * blocks into a CloudReply.
 */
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

// A text file travels as a document block of its own, its text as it is.
Json block(const Attachment& attachment) {
  // Images and PDFs go base64-encoded with their media type; only a text file keeps its raw text.
  if (const auto* image = std::get_if<ImageAttachment>(&attachment)) {
    return Json{{"source", Json{{"data", core::crypto::base64_encode(image->bytes)},
                                {"media_type", std::string(core::cloud::image_media_type::mime_type(image->media_type))},
                                {"type", "base64"}}},
                {"type", "image"}};
  }
  if (const auto* pdf = std::get_if<PdfAttachment>(&attachment)) {
    return Json{{"source", Json{{"data", core::crypto::base64_encode(pdf->bytes)}, {"media_type", "application/pdf"}, {"type", "base64"}}},
                {"title", pdf->name},
                {"type", "document"}};
  }
  const auto& text = std::get<TextAttachment>(attachment);
  return Json{{"source", Json{{"data", text.text}, {"media_type", "text/plain"}, {"type", "text"}}},
              {"title", text.name},
              {"type", "document"}};
}

CloudError plain(CloudErrorCode code) { return {code, 0, std::nullopt}; }

}  // namespace

std::string Anthropic::url(const CloudRequest&) const { return api_base(kind_) + "/v1/messages"; }

Headers Anthropic::headers(const ApiKey& key) const {
  return {{"x-api-key", key.text}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
}

Json Anthropic::body(const CloudRequest& request) const {
  Json messages = Json::array();
  // Starts true when there is nothing to attach, so no message's content is turned into a block
  // array.
  bool attached = request.attachments.empty();
  for (const auto& m : request.messages) {
    const bool user = m.role == MessageRole::User;
    Json content = m.content;
    // Only the first user message carries the attachments, ahead of its own text; every other
    // message keeps its content as a plain string.
    if (user && !attached) {
      content = Json::array();
      for (const auto& a : request.attachments) content.push_back(block(a));
      content.push_back(Json{{"text", m.content}, {"type", "text"}});
      attached = true;
    }
    // Any role other than User is sent as assistant.
    messages.push_back(Json{{"content", std::move(content)}, {"role", user ? "user" : "assistant"}});
  }
  Json out{{"max_tokens", request.max_tokens}, {"messages", std::move(messages)}, {"model", request.model}};
  // The system field is left out entirely when its text is empty.
  if (!request.system.empty()) out["system"] = request.system;
  return out;
}

CloudError Anthropic::error_for(long status, std::string_view body) const {
  std::string kind;
  // Only an error type that is a string is read; a body that does not parse leaves kind empty,
  // which the 400 case treats as malformed.
  if (auto parsed = core::json::parse(body))
    if (const Json& type = member(member(*parsed, "error"), "type"); type.is_string()) kind = type.get<std::string>();
  switch (status) {
    case 400: return plain(kind == "not_found_error" ? CloudErrorCode::ModelUnavailable : CloudErrorCode::Malformed);
    case 401:
    case 403: return plain(CloudErrorCode::AuthFailed);
    case 402: return plain(CloudErrorCode::QuotaExhausted);
    case 404: return plain(CloudErrorCode::ModelUnavailable);
    // The provider's too-large answer is reported against the total limit.
    case 413: return CloudError::too_large(limits().max_total_bytes);
    case 429:
    case 529: return plain(CloudErrorCode::RateLimited);
    // Any other status is kept in the error, narrowed to 16 bits.
    default: return {CloudErrorCode::ProviderError, 0, static_cast<std::uint16_t>(status)};
  }
}

SendResult Anthropic::read_reply(const Json& reply) const {
  const Json& stop = member(reply, "stop_reason");
  const std::string stop_reason = stop.is_string() ? stop.get<std::string>() : std::string();
  // A refusal is reported before the content is looked at, even if text came back.
  if (stop_reason == "refusal") return core::Err(plain(CloudErrorCode::ContentRejected));
  const Json& content = member(reply, "content");
  if (!content.is_array()) return core::Err(plain(CloudErrorCode::ProviderError));
  std::string text;
  for (const auto& element : content) {
    const Json& type = member(element, "type");
    const Json& piece = member(element, "text");
    // Only text blocks whose text is a string are joined, in order; other block types are skipped.
    if (type.is_string() && type.get<std::string>() == "text" && piece.is_string()) text += piece.get<std::string>();
  }
  if (text.empty()) return core::Err(plain(CloudErrorCode::ProviderError));
  const Json& usage = member(reply, "usage");
  const Json& model = member(reply, "model");
  // The model is empty when the reply names none; the answer counts as truncated only when it
  // stopped on max_tokens.
  return CloudReply{std::move(text), model.is_string() ? model.get<std::string>() : std::string(),
                    token_count(member(usage, "input_tokens")), token_count(member(usage, "output_tokens")),
                    stop_reason == "max_tokens"};
}

}  // namespace tavlo::app::cloud
