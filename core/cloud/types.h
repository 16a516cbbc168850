// The records a cloud request is made of, shared by the providers, the hub's cloud actions
// and the overlay's cloud instructions. Only plain data here; the checks live beside it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/reader.h"

namespace tavlo::core::cloud {

enum class ImageMediaType { Png, Jpeg, Gif, Webp };

enum class MessageRole { User, Assistant };

struct CloudMessage {
  std::string content;
  MessageRole role = MessageRole::User;
  bool operator==(const CloudMessage&) const = default;
};

struct ImageAttachment {
  ImageMediaType media_type = ImageMediaType::Png;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ImageAttachment&) const = default;
};

struct PdfAttachment {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool operator==(const PdfAttachment&) const = default;
};

struct TextAttachment {
  std::string name;
  std::string text;  // UTF-8
  bool operator==(const TextAttachment&) const = default;
};

using Attachment = std::variant<ImageAttachment, PdfAttachment, TextAttachment>;

// What a provider accepts. Sizes count what goes on the wire (base64 for binary files).
struct ProviderLimits {
  std::uint64_t max_attachment_bytes = 0;
  std::uint64_t max_total_bytes = 0;
  std::uint64_t max_attachments = 0;
};

enum class CloudErrorCode {
  NoApiKey,
  AuthFailed,
  QuotaExhausted,
  RateLimited,
  Timeout,
  Network,
  ModelUnavailable,
  TooLarge,
  ContentRejected,
  UnsupportedAttachment,
  ProviderError,
  KeyStoreUnavailable,
  Malformed,
  // An attachment that is a pipe, a device or a folder: no provider's fault, and no other
  // provider would take it either.
  NotOrdinaryFile,
};

// A failed cloud call. `limit_kb` belongs to TooLarge, `status` to ProviderError.
struct CloudError {
  CloudErrorCode code = CloudErrorCode::ProviderError;
  std::uint32_t limit_kb = 0;
  std::optional<std::uint16_t> status;

  // The exceeded limit in KiB, rounded down, saturating at the 32-bit maximum.
  static CloudError too_large(std::uint64_t limit_bytes);
  static CloudError malformed() { return {CloudErrorCode::Malformed, 0, std::nullopt}; }
  bool operator==(const CloudError&) const = default;
};

struct CloudRequest {
  std::string system;  // empty: no system prompt
  std::vector<CloudMessage> messages;
  std::vector<Attachment> attachments;
  std::string model;
  std::chrono::milliseconds timeout{180'000};
  std::uint32_t max_tokens = 8192;

  // The check every provider makes before anything is sent: a malformed request first, then
  // the attachment count, each attachment's size and the total size. A size equal to a
  // limit passes.
  static std::optional<CloudError> validate(const CloudRequest& request,
                                            const ProviderLimits& limits);
};

// The user's key for one provider.
struct ApiKey {
  std::string text;

  // "…" and the last four characters of `key` (fewer when it is shorter): enough for the
  // user to recognise the key, never enough to reuse it.
  static std::string hint(std::string_view key);
};

}  // namespace tavlo::core::cloud

namespace tavlo::core::json {

template <>
struct EnumNames<cloud::ImageMediaType> {
  static constexpr std::array<std::pair<cloud::ImageMediaType, std::string_view>, 4> names{{
      {cloud::ImageMediaType::Png, "png"},
      {cloud::ImageMediaType::Jpeg, "jpeg"},
      {cloud::ImageMediaType::Gif, "gif"},
      {cloud::ImageMediaType::Webp, "webp"},
  }};
};

template <>
struct EnumNames<cloud::CloudErrorCode> {
  using C = cloud::CloudErrorCode;
  static constexpr std::array<std::pair<C, std::string_view>, 14> names{{
      {C::NoApiKey, "no_api_key"},
      {C::AuthFailed, "auth_failed"},
      {C::QuotaExhausted, "quota_exhausted"},
      {C::RateLimited, "rate_limited"},
      {C::Timeout, "timeout"},
      {C::Network, "network"},
      {C::ModelUnavailable, "model_unavailable"},
      {C::TooLarge, "too_large"},
      {C::ContentRejected, "content_rejected"},
      {C::UnsupportedAttachment, "unsupported_attachment"},
      {C::ProviderError, "provider_error"},
      {C::KeyStoreUnavailable, "key_store_unavailable"},
      {C::Malformed, "malformed"},
      {C::NotOrdinaryFile, "not_ordinary_file"},
  }};
};

}  // namespace tavlo::core::json
