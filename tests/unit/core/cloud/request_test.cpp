/*
 * Tests how cloud requests are checked before they are sent. Image types are sniffed from leading
 * signature bytes, and CloudRequest::validate is checked against provider limits. Validation
 * rejects malformed requests first, then too many attachments, then an attachment over the single
 * limit, then a total over the overall limit. Sizes are counted as base64 for images and PDFs and
 * as raw bytes for text. Smaller checks cover the saturating kilobyte figure in errors, the API
 * key hint, and the framing of cloud prompts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cloud/image_media_type.h"
#include "core/cloud/prompts.h"
#include "core/cloud/types.h"

namespace tavlo::core::cloud {
namespace {

using namespace std::string_view_literals;

// A type is reported only when its whole signature is present: eight bytes for PNG, three for
// JPEG, six for GIF, and twelve for WebP (RIFF, four size bytes, then WEBP).
TEST(ImageMediaTypeSniff, SignaturesAndTheirLengths) {
  struct Case {
    std::string_view bytes;
    std::optional<ImageMediaType> expected;
  };
  // The sv literals keep the embedded NUL bytes in the RIFF cases, which a plain C string would
  // cut off.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n"sv, ImageMediaType::Png},
      {"\x89PNG\r\n\x1a\n and more"sv, ImageMediaType::Png},
      {"\x89PNG\r\n\x1a"sv, std::nullopt},  // seven bytes of the signature
      {"\xff\xd8\xff"sv, ImageMediaType::Jpeg},
      {"\xff\xd8"sv, std::nullopt},
      {"GIF89a"sv, ImageMediaType::Gif},
      {"GIF87a..."sv, ImageMediaType::Gif},
      {"GIF88a"sv, std::nullopt},
      {"GIF8"sv, std::nullopt},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, ImageMediaType::Webp},
      {"RIFF\x10\0\0\0WEBP"sv, ImageMediaType::Webp},
      {"RIFF\x10\0\0\0WAVE"sv, std::nullopt},
      {"RIFF\x10\0\0\0WEB"sv, std::nullopt},
      {""sv, std::nullopt},
      {"%PDF-1.7"sv, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(image_media_type::sniff(c.bytes), c.expected) << c.bytes;
  // sniff also accepts a byte vector.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  EXPECT_EQ(image_media_type::sniff(jpeg), ImageMediaType::Jpeg);
  EXPECT_EQ(image_media_type::mime_type(ImageMediaType::Webp), "image/webp");
}

constexpr std::uint64_t MiB = 1024 * 1024;

// Builds a request that passes validation (model set, one user message, default token limit), so
// each test changes only the attachments or one field.
CloudRequest request_with(std::vector<Attachment> attachments) {
  CloudRequest r;
  r.model = "model-1";
  r.messages = {{"hello", MessageRole::User}};
  r.attachments = std::move(attachments);
  return r;
}

// The bytes are all zero; validate looks only at the count and sizes of attachments, not their
// content.
Attachment image_of(std::uint64_t n) {
  return ImageAttachment{ImageMediaType::Png, std::vector<std::uint8_t>(n)};
}

// The limits are, in order, per attachment 4 MiB, total 8 MiB, and at most 8 attachments, as the
// expected errors below show.
const ProviderLimits kOpenAiLimits{4 * MiB, 8 * MiB, 8};

// A blank or whitespace model, zero max_tokens, no messages, or an assistant message last each
// make a request malformed. An assistant message earlier in the list is allowed.
TEST(CloudRequestValidate, MalformedRequestsComeFirst) {
  auto blank_model = request_with({});
  blank_model.model = " \t ";
  auto no_tokens = request_with({});
  no_tokens.max_tokens = 0;
  auto no_messages = request_with({});
  no_messages.messages.clear();
  auto assistant_last = request_with({});
  assistant_last.messages.push_back({"answer", MessageRole::Assistant});
  for (CloudRequest* r : {&blank_model, &no_tokens, &no_messages, &assistant_last}) {
    // Malformed wins even when the attachments are over every limit.
    r->attachments = std::vector<Attachment>(9, image_of(5 * MiB));
    EXPECT_EQ(CloudRequest::validate(*r, kOpenAiLimits), CloudError::malformed());
  }
  auto ok = request_with({});
  ok.messages.insert(ok.messages.begin(), {"earlier", MessageRole::Assistant});
  EXPECT_EQ(CloudRequest::validate(ok, kOpenAiLimits), std::nullopt);
}

// Base64 length is 4 * ceil(n / 3), so 3 MiB becomes exactly 4 MiB and two of them total exactly 8
// MiB, which passes. Three total 12 MiB and report the 8 MiB total limit.
TEST(CloudRequestValidate, LimitsPassAtEquality) {
  // 3 MiB of bytes is 4 MiB of base64: equal to the single limit; two make the total.
  const Attachment three_mib = image_of(3 * MiB);
  EXPECT_EQ(CloudRequest::validate(request_with({three_mib, three_mib}), kOpenAiLimits), std::nullopt);
  EXPECT_EQ(CloudRequest::validate(request_with({three_mib, three_mib, three_mib}), kOpenAiLimits),
            CloudError::too_large(8 * MiB));
  // limit_kb is the breached limit in bytes divided by 1024.
  EXPECT_EQ(CloudError::too_large(8 * MiB).limit_kb, 8192u);

  // One byte more of base64 than the single limit (3 MiB + 1 byte is 4 MiB + 4).
  EXPECT_EQ(CloudRequest::validate(request_with({image_of(3 * MiB + 1)}), kOpenAiLimits),
            (CloudError{CloudErrorCode::TooLarge, 4096, std::nullopt}));
  // PDFs count as base64 too; text counts its bytes.
  const Attachment pdf = PdfAttachment{"a.pdf", std::vector<std::uint8_t>(3 * MiB + 1)};
  EXPECT_EQ(CloudRequest::validate(request_with({pdf}), kOpenAiLimits), CloudError::too_large(4 * MiB));
  // Text is counted as raw bytes, so exactly 4 MiB passes and one byte more fails.
  const Attachment text = TextAttachment{"a.txt", std::string(4 * MiB, 'x')};
  EXPECT_EQ(CloudRequest::validate(request_with({text}), kOpenAiLimits), std::nullopt);
  const Attachment text_over = TextAttachment{"b.txt", std::string(4 * MiB + 1, 'x')};
  EXPECT_EQ(CloudRequest::validate(request_with({text_over}), kOpenAiLimits),
            CloudError::too_large(4 * MiB));
}

// Nine attachments fail the count and report the total limit, even though one is also far too
// large. With eight left, that same attachment fails the single limit.
TEST(CloudRequestValidate, CountIsCheckedBeforeAnySize) {
  std::vector<Attachment> nine(9, image_of(1));
  nine[0] = image_of(100 * MiB);
  EXPECT_EQ(CloudRequest::validate(request_with(nine), kOpenAiLimits), CloudError::too_large(8 * MiB));
  nine.pop_back();
  EXPECT_EQ(CloudRequest::validate(request_with(nine), kOpenAiLimits), CloudError::too_large(4 * MiB));
}

// Adding sizes saturates instead of wrapping, so limits near UINT64_MAX still work. Two 16-byte
// texts total 32, over the total limit of 20.
TEST(CloudRequestValidate, SizesSaturateAndLimitKbSaturates) {
  const ProviderLimits huge{UINT64_MAX, UINT64_MAX - 1, 3};
  const Attachment big = TextAttachment{"t", std::string(16, 'x')};
  EXPECT_EQ(CloudRequest::validate(request_with({big}), huge), std::nullopt);
  const ProviderLimits tiny_total{UINT64_MAX, 20, 3};
  EXPECT_EQ(CloudRequest::validate(request_with({big, big}), tiny_total), CloudError::too_large(20));
  // 20 bytes rounds down to 0 KB, and any value at or above 4'294'967'295 KB is capped there.
  EXPECT_EQ(CloudError::too_large(20).limit_kb, 0u);
  EXPECT_EQ(CloudError::too_large(UINT64_MAX).limit_kb, 4'294'967'295u);
  EXPECT_EQ(CloudError::too_large(4'294'967'295ull * 1024).limit_kb, 4'294'967'295u);
  EXPECT_EQ(CloudError::too_large(4'294'967'296ull * 1024).limit_kb, 4'294'967'295u);
}

// The hint is an ellipsis followed by the last four code points, or by the whole key when it is
// shorter. An empty key gives just the ellipsis.
TEST(ApiKeyHint, LastFourCharactersOnly) {
  EXPECT_EQ(ApiKey::hint("sk-abcdefgh1234"), "…1234");
  EXPECT_EQ(ApiKey::hint("abc"), "…abc");
  EXPECT_EQ(ApiKey::hint(""), "…");
  // Characters, not bytes: an emoji is one.
  EXPECT_EQ(ApiKey::hint("secretñáé🔑"), "…ñáé🔑");
  EXPECT_EQ(ApiKey::hint("key-🔑"), "…ey-🔑");
}

// Without content the instruction goes alone. Any content, even empty, follows a blank line inside
// CONTENT tags on lines of its own. The memory text starts with two line feeds so it can be
// appended to an existing prompt.
TEST(CloudPrompts, ContentFramingAndMemory) {
  EXPECT_EQ(prompts::user_message("Fix", std::nullopt), "Fix");
  EXPECT_EQ(prompts::user_message("Summarise", "line one\nline two"),
            "Summarise\n\n<CONTENT>\nline one\nline two\n</CONTENT>");
  EXPECT_EQ(prompts::user_message("Explain", ""), "Explain\n\n<CONTENT>\n\n</CONTENT>");
  EXPECT_EQ(prompts::quick_entry_memory_context("the answer", settings::Language::English),
            "\n\nContext you remembered from earlier in this conversation (written by you on a "
            "previous turn; not something the user just said):\nthe answer");
  EXPECT_EQ(prompts::quick_entry_memory_context("la respuesta", settings::Language::Spanish),
            "\n\nContexto que recordaste de antes en esta conversación (lo escribiste tú en un "
            "turno anterior; no es algo que el usuario acaba de decir):\nla respuesta");
}

}  // namespace
}  // namespace tavlo::core::cloud
