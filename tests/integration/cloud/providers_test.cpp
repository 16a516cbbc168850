// The three providers over real HTTPS against the loopback stand-in: what goes on the wire
// (bodies and headers, byte for byte), how statuses, replies and transport failures become
// answers and errors, and that no key leaves the process other than in its own header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cloud/provider.h"
#include "app/cloud/providers.h"
#include "core/cloud/result.h"
#include "core/json/reader.h"
#include "tests/integration/cloud/cloud_fixture.h"
#include "tests/support/test_tls.h"

namespace {

using tavlo::app::cloud::provider;
using tavlo::app::cloud::ProgressNotice;
using tavlo::app::cloud::SendResult;
using tavlo::core::cloud::ApiKey;
using tavlo::core::cloud::Attachment;
using tavlo::core::cloud::CloudError;
using tavlo::core::cloud::CloudErrorCode;
using tavlo::core::cloud::CloudReply;
using tavlo::core::cloud::ImageAttachment;
using tavlo::core::cloud::ImageMediaType;
using tavlo::core::cloud::MessageRole;
using tavlo::core::cloud::PdfAttachment;
using tavlo::core::cloud::TextAttachment;
using tavlo::core::settings::CloudProviderKind;
using tavlo::test::CloudProviderServer;
using tavlo::test::one_message;
using Reply = CloudProviderServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kKey = "tavlo-test-key-Q7w9Zx";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
Attachment png() { return ImageAttachment{ImageMediaType::Png, bytes_of("\x89PNG\r\n\x1a\nIMG")}; }
Attachment pdf() { return PdfAttachment{"report.pdf", bytes_of("%PDF-1.4 tiny")}; }
Attachment text_file() { return TextAttachment{"notes.txt", "line one"}; }

std::string describe(const SendResult& r) {
  if (r) return "ok " + r->text;
  return std::string(tavlo::core::json::enum_name(r.error().code)) + " limit_kb=" + std::to_string(r.error().limit_kb) +
         " status=" + (r.error().status ? std::to_string(*r.error().status) : "none");
}
std::string describe(const CloudError& e) { return describe(SendResult(tavlo::core::Err(e))); }

CloudError code(CloudErrorCode c) { return {c, 0, std::nullopt}; }
CloudError status_error(std::uint16_t s) { return {CloudErrorCode::ProviderError, 0, s}; }

class Providers : public tavlo::test::CloudFixture {
 protected:
  SendResult send(CloudProviderKind kind, const tavlo::core::cloud::CloudRequest& request, const char* key = kKey) {
    return provider(kind).send(ApiKey{key}, request, [this](const ProgressNotice& n) { notices_.push_back(n.kind); });
  }
  std::vector<ProgressNotice::Kind> notices_;
};

TEST_F(Providers, RequestBodiesAndHeadersAreExactlyWhatTheWireFormatsSay) {
  struct Case {
    CloudProviderKind kind;
    tavlo::core::cloud::CloudRequest request;
    std::string target;
    std::string body;
  };
  auto conversation = [](std::vector<Attachment> attachments) {
    auto r = one_message("Hello", "", std::move(attachments));
    r.messages.insert(r.messages.begin(), {{"Q1", MessageRole::User}, {"A1", MessageRole::Assistant}});
    return r;
  };
  const std::vector<Case> cases = {
      {CloudProviderKind::OpenAi, one_message("Hello", "Be brief."), "/v1/chat/completions",
       R"({"max_completion_tokens":8192,"messages":[{"content":"Be brief.","role":"system"},{"content":"Hello","role":"user"}],"model":"m-1"})"},
      {CloudProviderKind::OpenAi, one_message("Hello", "", {png()}), "/v1/chat/completions",
       R"({"max_completion_tokens":8192,"messages":[{"content":[{"image_url":{"url":"data:image/png;base64,iVBORw0KGgpJTUc="},"type":"image_url"},{"text":"Hello","type":"text"}],"role":"user"}],"model":"m-1"})"},
      {CloudProviderKind::OpenAi, one_message("Hello", "", {pdf(), text_file()}), "/v1/chat/completions",
       R"({"max_completion_tokens":8192,"messages":[{"content":[{"file":{"file_data":"data:application/pdf;base64,JVBERi0xLjQgdGlueQ==","filename":"report.pdf"},"type":"file"},{"text":"<document name=\"notes.txt\">\nline one\n</document>","type":"text"},{"text":"Hello","type":"text"}],"role":"user"}],"model":"m-1"})"},
      {CloudProviderKind::OpenAi, conversation({pdf()}), "/v1/chat/completions",
       R"({"max_completion_tokens":8192,"messages":[{"content":[{"file":{"file_data":"data:application/pdf;base64,JVBERi0xLjQgdGlueQ==","filename":"report.pdf"},"type":"file"},{"text":"Q1","type":"text"}],"role":"user"},{"content":"A1","role":"assistant"},{"content":"Hello","role":"user"}],"model":"m-1"})"},
      {CloudProviderKind::Anthropic, one_message("Hello", "Be brief."), "/v1/messages",
       R"({"max_tokens":8192,"messages":[{"content":"Hello","role":"user"}],"model":"m-1","system":"Be brief."})"},
      {CloudProviderKind::Anthropic, one_message("Hello", "", {png()}), "/v1/messages",
       R"({"max_tokens":8192,"messages":[{"content":[{"source":{"data":"iVBORw0KGgpJTUc=","media_type":"image/png","type":"base64"},"type":"image"},{"text":"Hello","type":"text"}],"role":"user"}],"model":"m-1"})"},
      {CloudProviderKind::Anthropic, one_message("Hello", "", {pdf(), text_file()}), "/v1/messages",
       R"({"max_tokens":8192,"messages":[{"content":[{"source":{"data":"JVBERi0xLjQgdGlueQ==","media_type":"application/pdf","type":"base64"},"title":"report.pdf","type":"document"},{"source":{"data":"line one","media_type":"text/plain","type":"text"},"title":"notes.txt","type":"document"},{"text":"Hello","type":"text"}],"role":"user"}],"model":"m-1"})"},
      {CloudProviderKind::Gemini, one_message("Hello", "Be brief."), "/v1beta/models/m-1:generateContent",
       R"({"contents":[{"parts":[{"text":"Hello"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192},"systemInstruction":{"parts":[{"text":"Be brief."}]}})"},
      {CloudProviderKind::Gemini, one_message("Hello", "", {png()}), "/v1beta/models/m-1:generateContent",
       R"({"contents":[{"parts":[{"inlineData":{"data":"iVBORw0KGgpJTUc=","mimeType":"image/png"}},{"text":"Hello"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192}})"},
      {CloudProviderKind::Gemini, conversation({pdf(), text_file()}), "/v1beta/models/m-1:generateContent",
       R"({"contents":[{"parts":[{"inlineData":{"data":"JVBERi0xLjQgdGlueQ==","mimeType":"application/pdf"}},{"text":"<document name=\"notes.txt\">\nline one\n</document>"},{"text":"Q1"}],"role":"user"},{"parts":[{"text":"A1"}],"role":"model"},{"parts":[{"text":"Hello"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192}})"},
  };
  server_.reply_with(Reply::json(500, ""));
  for (const auto& c : cases) {
    server_.forget_requests();
    (void)send(c.kind, c.request);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u) << c.target;
    const auto& r = requests[0];
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("user-agent"), "");
    switch (c.kind) {
      case CloudProviderKind::OpenAi: EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kKey); break;
      case CloudProviderKind::Anthropic:
        EXPECT_EQ(r.header("x-api-key"), kKey);
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        break;
      case CloudProviderKind::Gemini: EXPECT_EQ(r.header("x-goog-api-key"), kKey); break;
    }
    // The key travels in its own header only.
    for (const auto& [name, value] : r.headers) {
      if (name != "authorization" && name != "x-api-key" && name != "x-goog-api-key") {
        EXPECT_EQ(value.find(kKey), std::string::npos) << name;
      }
    }
    EXPECT_EQ(r.body.find(kKey), std::string::npos);
  }
}

TEST_F(Providers, AModelIdIsOneEncodedPathSegmentOfTheGenerateContentUrl) {
  server_.reply_with(Reply::json(500, ""));
  auto request = one_message("Hello");
  request.model = "models/../x y?alt=1";
  (void)send(CloudProviderKind::Gemini, request);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/v1beta/models/models%2F..%2Fx%20y%3Falt%3D1:generateContent");
}

TEST_F(Providers, EachStatusBecomesTheErrorOfItsProvidersTable) {
  struct Case {
    CloudProviderKind kind;
    int status;
    std::string body;
    CloudError expected;
  };
  const auto O = CloudProviderKind::OpenAi;
  const auto A = CloudProviderKind::Anthropic;
  const auto G = CloudProviderKind::Gemini;
  const std::vector<Case> cases = {
      {O, 400, R"({"error":{"type":"model_not_found"}})", code(CloudErrorCode::ModelUnavailable)},
      {O, 400, R"({"error":{"code":"model_not_found"}})", code(CloudErrorCode::ModelUnavailable)},
      {O, 400, R"({"error":{"type":"content_policy_violation"}})", code(CloudErrorCode::ContentRejected)},
      {O, 400, R"({"error":{"type":"invalid_request_error","code":"model_not_found"}})", code(CloudErrorCode::Malformed)},
      {O, 400, "not json", code(CloudErrorCode::Malformed)},
      {O, 401, "", code(CloudErrorCode::AuthFailed)},
      {O, 403, "", code(CloudErrorCode::AuthFailed)},
      {O, 404, "", code(CloudErrorCode::ModelUnavailable)},
      {O, 413, "", CloudError::too_large(8'388'608)},
      {O, 429, R"({"error":{"type":"insufficient_quota"}})", code(CloudErrorCode::QuotaExhausted)},
      {O, 429, "", code(CloudErrorCode::RateLimited)},
      {O, 502, "", status_error(502)},
      {A, 400, R"({"error":{"type":"not_found_error"}})", code(CloudErrorCode::ModelUnavailable)},
      {A, 400, R"({"error":{"type":"invalid_request_error"}})", code(CloudErrorCode::Malformed)},
      {A, 401, "", code(CloudErrorCode::AuthFailed)},
      {A, 403, "", code(CloudErrorCode::AuthFailed)},
      {A, 402, "", code(CloudErrorCode::QuotaExhausted)},
      {A, 404, "", code(CloudErrorCode::ModelUnavailable)},
      {A, 413, "", CloudError::too_large(31'457'280)},
      {A, 429, "", code(CloudErrorCode::RateLimited)},
      {A, 529, "", code(CloudErrorCode::RateLimited)},
      {A, 500, "", status_error(500)},
      {G, 400, R"({"error":{"details":[{"reason":"API_KEY_INVALID"}]}})", code(CloudErrorCode::AuthFailed)},
      {G, 400, R"({"error":{"status":"INVALID_ARGUMENT"}})", code(CloudErrorCode::Malformed)},
      {G, 401, "", code(CloudErrorCode::AuthFailed)},
      {G, 403, "", code(CloudErrorCode::AuthFailed)},
      {G, 404, "", code(CloudErrorCode::ModelUnavailable)},
      {G, 413, "", CloudError::too_large(20'971'520)},
      {G, 429, "", code(CloudErrorCode::RateLimited)},
      {G, 503, "", code(CloudErrorCode::RateLimited)},
      {G, 504, "", code(CloudErrorCode::Timeout)},
      {G, 500, "", status_error(500)},
  };
  for (const auto& c : cases) {
    server_.reply_with(Reply::json(c.status, c.body));
    const auto result = send(c.kind, one_message("Hello"));
    EXPECT_EQ(describe(result), describe(c.expected)) << provider(c.kind).id() << " " << c.status << " " << c.body;
  }
  EXPECT_EQ(CloudError::too_large(8'388'608).limit_kb, 8192u);
  EXPECT_TRUE(log_->has("[kobu] openai request failed: http 429 -> quota_exhausted \u00b7 "));
  EXPECT_TRUE(log_->has("[kobu] gemini request failed: http 504 -> timeout \u00b7 "));
  EXPECT_TRUE(log_->has("[kobu] anthropic request failed: http 529 -> rate_limited \u00b7 "));
}

TEST_F(Providers, RepliesGiveTheirTextTokensModelAndTruncation) {
  struct Case {
    CloudProviderKind kind;
    std::string body;
    std::string expected;  // describe() of the result
    CloudReply reply{};    // checked when the result is an answer
  };
  const auto O = CloudProviderKind::OpenAi;
  const auto A = CloudProviderKind::Anthropic;
  const auto G = CloudProviderKind::Gemini;
  const std::vector<Case> cases = {
      {O, R"({"choices":[{"finish_reason":"length","message":{"content":"Hi"}}],"model":"gpt-x","usage":{"prompt_tokens":12,"completion_tokens":34}})",
       "ok Hi", {"Hi", "gpt-x", 12, 34, true}},
      {O, R"({"choices":[{"finish_reason":"stop","message":{"content":"Hi"}}],"usage":{"prompt_tokens":-1,"completion_tokens":2.5}})",
       "ok Hi", {"Hi", "", 0, 0, false}},
      {O, R"({"choices":[{"message":{"content":"Hi"}}],"usage":{"prompt_tokens":4294967301,"completion_tokens":"7"}})",
       "ok Hi", {"Hi", "", 5, 0, false}},
      {O, R"({"choices":[{"finish_reason":"content_filter","message":{"content":"Hi"}}]})", describe(code(CloudErrorCode::ContentRejected))},
      {O, R"({"choices":[{"finish_reason":"stop","message":{"refusal":"no","content":null}}]})", describe(code(CloudErrorCode::ProviderError))},
      {O, R"({"choices":[{"message":{"content":""}}]})", describe(code(CloudErrorCode::ProviderError))},
      {O, R"({"choices":[]})", describe(code(CloudErrorCode::ProviderError))},
      {A, R"({"content":[{"type":"text","text":"A"},{"type":"tool_use","id":"t1"},{"type":"text","text":"B"}],"model":"claude-x","stop_reason":"max_tokens","usage":{"input_tokens":5,"output_tokens":6}})",
       "ok AB", {"AB", "claude-x", 5, 6, true}},
      {A, R"({"content":[{"type":"text","text":"Sure"}],"stop_reason":"refusal"})", describe(code(CloudErrorCode::ContentRejected))},
      {A, R"({"content":"text","stop_reason":"end_turn"})", describe(code(CloudErrorCode::ProviderError))},
      {A, R"({"content":[{"type":"tool_use","id":"t1"}]})", describe(code(CloudErrorCode::ProviderError))},
      {G, R"({"candidates":[{"content":{"parts":[{"text":"A"},{"inlineData":{}},{"text":"B"}]},"finishReason":"MAX_TOKENS"}],"modelVersion":"gemini-x","usageMetadata":{"promptTokenCount":7,"candidatesTokenCount":8}})",
       "ok AB", {"AB", "gemini-x", 7, 8, true}},
      {G, R"({"candidates":[{"content":{"parts":[{"text":"A"}]},"finishReason":"SAFETY"}]})", describe(code(CloudErrorCode::ContentRejected))},
      {G, R"({"candidates":[{"finishReason":"RECITATION"}]})", describe(code(CloudErrorCode::ContentRejected))},
      {G, R"({"promptFeedback":{"blockReason":"SAFETY"}})", describe(code(CloudErrorCode::ProviderError))},
      {G, "<html>busy</html>", describe(code(CloudErrorCode::ProviderError))},
  };
  for (const auto& c : cases) {
    server_.reply_with(Reply::json(200, c.body));
    const auto result = send(c.kind, one_message("Hello"));
    EXPECT_EQ(describe(result), c.expected) << c.body;
    if (result) {
      EXPECT_EQ(*result, c.reply) << c.body;
    }
  }
  EXPECT_TRUE(log_->has("[kobu] gemini response was not valid JSON: ")) << log_->text();
}

TEST_F(Providers, ProgressIsReportedOnceTheRequestPassedItsChecks) {
  using K = ProgressNotice::Kind;
  server_.reply_with(Reply::json(200, R"({"choices":[{"message":{"content":"Hi"}}]})"));
  ASSERT_TRUE(send(CloudProviderKind::OpenAi, one_message("Hello")));
  EXPECT_EQ(notices_, (std::vector<K>{K::Start, K::Finish}));

  notices_.clear();
  server_.reply_with(Reply::json(429, ""));
  EXPECT_FALSE(send(CloudProviderKind::OpenAi, one_message("Hello")));
  EXPECT_EQ(notices_, (std::vector<K>{K::Start}));
}

TEST_F(Providers, InvalidRequestsAreRefusedBeforeAnythingIsSent) {
  auto blank_model = one_message("Hello");
  blank_model.model = "   ";
  EXPECT_EQ(describe(send(CloudProviderKind::Gemini, blank_model)), describe(CloudError::malformed()));
  std::vector<Attachment> nine(9, text_file());
  EXPECT_EQ(describe(send(CloudProviderKind::OpenAi, one_message("Hello", "", nine))),
            describe(CloudError::too_large(8'388'608)));
  EXPECT_EQ(describe(send(CloudProviderKind::OpenAi,
                          one_message("Hello", "", {ImageAttachment{ImageMediaType::Png, std::vector<std::uint8_t>(3'145'729)}}))),
            describe(CloudError::too_large(4'194'304)));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(log_->text(), "");
}

TEST_F(Providers, AKeyWithAControlCharacterIsNeverSent) {
  for (const char* key : {"abc\r\nx-injected: 1", "abc\tdef", "abc\x7f"}) {
    for (auto kind : {CloudProviderKind::OpenAi, CloudProviderKind::Anthropic, CloudProviderKind::Gemini})
      EXPECT_EQ(describe(send(kind, one_message("Hello"), key)), describe(code(CloudErrorCode::AuthFailed)));
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(notices_.empty());
  EXPECT_TRUE(log_->has("[kobu] gemini request not sent: the saved key holds a control character"));
  EXPECT_FALSE(log_->has("abc"));
}

TEST_F(Providers, TransportFailuresAreTimeoutsOrTheNetwork) {
  // A reply that never comes, on a short deadline.
  server_.reply_with(Reply::hang());
  auto hanging = one_message("Hello");
  hanging.timeout = 1s;
  EXPECT_EQ(describe(send(CloudProviderKind::Gemini, hanging)), describe(code(CloudErrorCode::Timeout)));
  EXPECT_TRUE(log_->has("[kobu] gemini request failed: timeout (")) << log_->text();

  // A success whose body breaks off is no answer; an error status whose body breaks off is
  // still that status.
  const std::string answer = R"({"choices":[{"message":{"content":")" + std::string(4000, 'x') + R"("}}]})";
  server_.reply_with(Reply::drop_mid_body(200, answer));
  EXPECT_EQ(describe(send(CloudProviderKind::OpenAi, one_message("Hello"))), describe(code(CloudErrorCode::Network)));
  EXPECT_TRUE(log_->has("[kobu] openai request failed: network (")) << log_->text();
  server_.reply_with(Reply::drop_mid_body(503, std::string(4000, 'e')));
  EXPECT_EQ(describe(send(CloudProviderKind::OpenAi, one_message("Hello"))), describe(status_error(503)));

  // Nobody listening.
  ::setenv("TAVLO_TEST_CLOUD_URL", "https://127.0.0.1:1", 1);
  EXPECT_EQ(describe(send(CloudProviderKind::Anthropic, one_message("Hello"))), describe(code(CloudErrorCode::Network)));
  EXPECT_TRUE(log_->has("[kobu] anthropic request failed: network (")) << log_->text();
}

TEST_F(Providers, AServerTheTrustedCertificatesDoNotVouchForIsNeverTalkedTo) {
  tavlo::test::TempDir other;
  ASSERT_EQ(tavlo::test::make_loopback_certificate(other.path()), "");
  ::setenv("TAVLO_TEST_CLOUD_CA", (other.path() / "cert.pem").c_str(), 1);
  server_.reply_with(Reply::json(200, R"({"choices":[{"message":{"content":"Hi"}}]})"));
  EXPECT_EQ(describe(send(CloudProviderKind::OpenAi, one_message("Hello"))), describe(code(CloudErrorCode::Network)));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Providers, ARedirectIsNeverFollowed) {
  server_.reply_with(Reply::redirect());
  EXPECT_EQ(describe(send(CloudProviderKind::Anthropic, one_message("Hello"))),
            describe(code(CloudErrorCode::ProviderError)));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/v1/messages");
}

TEST_F(Providers, AKeyThatAReplyEchoesNeverReachesTheLog) {
  const std::string echoed = std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey +
                             R"(. You can find your key at https://example.invalid/keys","type":"invalid_request_error"}})";
  server_.reply_with(Reply::json(401, echoed));
  EXPECT_EQ(describe(send(CloudProviderKind::OpenAi, one_message("Hello"))), describe(code(CloudErrorCode::AuthFailed)));
  server_.reply_with(Reply::json(400, std::string("API_KEY_INVALID ") + kKey));
  EXPECT_EQ(describe(send(CloudProviderKind::Gemini, one_message("Hello"))), describe(code(CloudErrorCode::AuthFailed)));
  server_.reply_with(Reply::json(200, std::string("{") + kKey));
  EXPECT_FALSE(send(CloudProviderKind::Anthropic, one_message("Hello")));
  EXPECT_TRUE(log_->has("[kobu] openai request failed: http 401 -> auth_failed \u00b7 ")) << log_->text();
  EXPECT_TRUE(log_->has("<key>")) << log_->text();
  EXPECT_EQ(log_->text().find(kKey), std::string::npos) << log_->text();
}

TEST_F(Providers, TheTableGivesEachKindItsProvider) {
  struct Row {
    CloudProviderKind kind;
    std::string id, model;
    tavlo::core::cloud::ProviderLimits limits;
  };
  for (const Row& r : {Row{CloudProviderKind::Anthropic, "anthropic", "claude-haiku-4-5", {31'457'280, 31'457'280, 16}},
                       Row{CloudProviderKind::OpenAi, "openai", "gpt-5.4-mini", {4'194'304, 8'388'608, 8}},
                       Row{CloudProviderKind::Gemini, "gemini", "gemini-flash-lite-latest", {20'971'520, 20'971'520, 16}}}) {
    const auto& p = provider(r.kind);
    EXPECT_EQ(p.id(), r.id);
    EXPECT_EQ(p.default_model(), r.model);
    EXPECT_EQ(p.limits().max_attachment_bytes, r.limits.max_attachment_bytes);
    EXPECT_EQ(p.limits().max_total_bytes, r.limits.max_total_bytes);
    EXPECT_EQ(p.limits().max_attachments, r.limits.max_attachments);
    EXPECT_TRUE(p.provider_always_true());
  }
}

}  // namespace
