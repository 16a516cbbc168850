// Cloud calls against the loopback stand-in: the key read before anything is sent, the retry
// store's ids, limits and ten minutes (stepped on a manual clock), dismissal and the overlay's
// instruction deliveries, attached files, and the voice actions' key check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/cloud/action.h"
#include "app/dispatch/actions/app_voice_actions.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "core/json/json.h"
#include "tests/integration/cloud/cloud_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace action = tavlo::app::cloud::action;
namespace fs = std::filesystem;
using tavlo::core::cloud::Attachment;
using tavlo::core::cloud::CloudActionResult;
using tavlo::core::cloud::CloudError;
using tavlo::core::cloud::CloudErrorCode;
using tavlo::core::cloud::ImageAttachment;
using tavlo::core::cloud::PdfAttachment;
using tavlo::core::cloud::TextAttachment;
using tavlo::core::json::compact;
using tavlo::core::settings::CloudProviderKind;
using tavlo::core::settings::Settings;
using Reply = tavlo::test::CloudProviderServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kOpenAiOk =
    R"({"choices":[{"finish_reason":"stop","message":{"content":"Paris."}}],"model":"gpt-5.4-mini-2026","usage":{"prompt_tokens":9,"completion_tokens":2}})";

class CloudActions : public tavlo::test::CloudFixture {
 protected:
  CloudActions() { use(CloudProviderKind::OpenAi, ""); }

  void use(CloudProviderKind kind, std::string model) {
    Settings s = Settings::defaults();
    s.cloud_provider = kind;
    s.cloud_model = std::move(model);
    tavlo::app::hotkey::imp::replace_settings_for_tests(s);
  }
  std::string run(const std::string& prompt, std::optional<fs::path> attachment = std::nullopt) {
    return compact(action::run(prompt, std::nullopt, attachment).to_json());
  }
  std::string retry(std::uint64_t id) { return compact(action::retry(id).to_json()); }
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  tavlo::test::TempDir dir_;
};

TEST_F(CloudActions, WithoutAKeyNothingIsSentAndNothingKept) {
  EXPECT_EQ(run("Capital of France?"), R"({"status":"failed","code":"no_api_key","retry_id":null,"needs_settings":true})");
  save_key("openai", "   ");
  EXPECT_EQ(run("Capital of France?"), R"({"status":"failed","code":"no_api_key","retry_id":null,"needs_settings":true})");
  save_key("openai", "sk-\xff\xfe");
  EXPECT_EQ(run("Capital of France?"),
            R"({"status":"failed","code":"key_store_unavailable","retry_id":null,"needs_settings":false})");
  EXPECT_TRUE(log_->has("[kobu] cloud key read for openai: stored value is not valid UTF-8\n")) << log_->text();
  keys_->put(tavlo::core::storage::kKeyService, "gemini", "sk-gemini-only");  // another provider's key
  keys_->fail_reads(tavlo::core::storage::KeyStoreError{tavlo::core::storage::KeyStoreError::Kind::Failed, "locked"});
  EXPECT_EQ(run("Capital of France?"),
            R"({"status":"failed","code":"key_store_unavailable","retry_id":null,"needs_settings":false})");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(log_->has("cloud action ->"));
  EXPECT_TRUE(log_->has("[kobu] cloud key read for openai failed: locked")) << log_->text();
  EXPECT_TRUE(action::stored_ids().empty());
}

TEST_F(CloudActions, AnAnswerComesBackWithItsModelAndTokens) {
  save_key("openai", "  sk-openai-1234567890  ");
  server_.reply_with(Reply::json(200, kOpenAiOk));
  EXPECT_EQ(run("Capital of France?"),
            R"({"status":"ok","text":"Paris.","truncated":false,"model":"gpt-5.4-mini-2026","input_tokens":9,"output_tokens":2})");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.header("authorization"), "Bearer sk-openai-1234567890");
  EXPECT_EQ(r.body,
            R"({"max_completion_tokens":8192,"messages":[{"content":"Capital of France?","role":"user"}],"model":"gpt-5.4-mini"})");
  EXPECT_TRUE(log_->has("[kobu] cloud action -> openai (0 attachment(s))\n[kobu] cloud action ok: 9 in / 2 out tokens\n"))
      << log_->text();

  // The chosen model, trimmed; the prompt as given.
  use(CloudProviderKind::OpenAi, "  gpt-custom ");
  server_.reply_with(Reply::json(200, R"({"choices":[{"finish_reason":"length","message":{"content":"P"}}]})"));
  EXPECT_EQ(run(" padded "), R"({"status":"ok","text":"P","truncated":true,"model":"","input_tokens":0,"output_tokens":0})");
  EXPECT_NE(server_.requests()[1].body.find(R"("content":" padded ","role":"user"}],"model":"gpt-custom")"),
            std::string::npos);
  EXPECT_TRUE(log_->has("[kobu] cloud action ok: 0 in / 0 out tokens, truncated"));
}

TEST_F(CloudActions, RetryableFailuresAreKeptAndRetriedOnce) {
  save_key("openai", "sk-openai-1234567890");
  server_.reply_with(Reply::json(429, ""));
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(run("again"), R"({"status":"failed","code":"rate_limited","retry_id":)" + std::to_string(i) +
                                R"(,"needs_settings":false})");
  EXPECT_EQ(action::stored_ids(), (std::vector<std::uint64_t>{2, 3, 4, 5}));
  EXPECT_EQ(retry(1), R"({"status":"failed","code":"malformed","retry_id":null,"needs_settings":false})");

  action::dismiss(3);
  action::dismiss(99);
  EXPECT_EQ(action::stored_ids(), (std::vector<std::uint64_t>{2, 4, 5}));

  // A retry sends the very request again; one that fails again comes back under a new id.
  server_.forget_requests();
  EXPECT_EQ(retry(2), R"({"status":"failed","code":"rate_limited","retry_id":6,"needs_settings":false})");
  EXPECT_EQ(action::stored_ids(), (std::vector<std::uint64_t>{4, 5, 6}));
  server_.reply_with(Reply::json(200, kOpenAiOk));
  EXPECT_EQ(retry(6), R"({"status":"ok","text":"Paris.","truncated":false,"model":"gpt-5.4-mini-2026","input_tokens":9,"output_tokens":2})");
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[0].body, server_.requests()[1].body);
  EXPECT_EQ(retry(6), R"({"status":"failed","code":"malformed","retry_id":null,"needs_settings":false})");

  // Ten minutes after it was stored a failure can no longer be retried.
  clock_->advance(599s);
  EXPECT_EQ(action::stored_ids(), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(retry(4), R"({"status":"ok","text":"Paris.","truncated":false,"model":"gpt-5.4-mini-2026","input_tokens":9,"output_tokens":2})");
  clock_->advance(1s);
  EXPECT_EQ(retry(5), R"({"status":"failed","code":"malformed","retry_id":null,"needs_settings":false})");
  EXPECT_TRUE(action::stored_ids().empty());
}

TEST_F(CloudActions, OnlyFailuresThatMayPassOnTheirOwnGetAnId) {
  use(CloudProviderKind::Anthropic, "");
  save_key("anthropic", "sk-ant-1234567890");
  struct Case {
    Reply reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Reply::json(409, ""), R"({"status":"failed","code":"provider_error","retry_id":null,"needs_settings":false})"},
      {Reply::json(502, ""), R"({"status":"failed","code":"provider_error","retry_id":1,"needs_settings":false})"},
      {Reply::json(200, "not json"), R"({"status":"failed","code":"provider_error","retry_id":2,"needs_settings":false})"},
      {Reply::json(413, ""), R"({"status":"failed","code":"too_large","limit_kb":30720,"retry_id":null,"needs_settings":false})"},
      {Reply::json(401, ""), R"({"status":"failed","code":"auth_failed","retry_id":null,"needs_settings":true})"},
      {Reply::json(402, ""), R"({"status":"failed","code":"quota_exhausted","retry_id":null,"needs_settings":true})"},
      {Reply::json(400, ""), R"({"status":"failed","code":"malformed","retry_id":null,"needs_settings":true})"},
      {Reply::json(529, ""), R"({"status":"failed","code":"rate_limited","retry_id":3,"needs_settings":false})"},
  };
  for (const auto& c : cases) {
    server_.reply_with(c.reply);
    EXPECT_EQ(run("x"), c.expected);
  }
}

TEST_F(CloudActions, DeliveriesFollowTheirStoredFailures) {
  save_key("openai", "sk-openai-1234567890");
  server_.reply_with(Reply::json(503, ""));
  EXPECT_EQ(run("first"), R"({"status":"failed","code":"provider_error","retry_id":1,"needs_settings":false})");
  action::add_delivery(1, "summarise this");
  EXPECT_EQ(run("second"), R"({"status":"failed","code":"provider_error","retry_id":2,"needs_settings":false})");
  action::add_delivery(2, "translate this");
  // Four more failures push 1 and 2 out of the store; their deliveries go with them.
  for (int i = 0; i < 3; ++i) (void)run("more");
  EXPECT_EQ(action::take_delivery(2), "translate this");  // 2 is still stored beside 3, 4, 5
  action::add_delivery(2, "translate this");
  (void)run("more");
  EXPECT_EQ(action::take_delivery(1), std::nullopt);
  EXPECT_EQ(action::take_delivery(2), std::nullopt);

  action::add_delivery(6, "explain");
  action::dismiss(6);
  EXPECT_EQ(action::take_delivery(6), std::nullopt);
  EXPECT_EQ(action::stored_ids(), (std::vector<std::uint64_t>{3, 4, 5}));
}

TEST_F(CloudActions, AttachedFilesAreReadByWhatTheyAre) {
  const auto limits = tavlo::core::cloud::ProviderLimits{4'194'304, 8'388'608, 8};
  auto kind = [&](const fs::path& p) -> std::string {
    auto a = action::read_attachment(p, limits);
    if (!a) return std::string(tavlo::core::json::enum_name(a.error().code));
    if (const auto* i = std::get_if<ImageAttachment>(&*a)) return "image " + std::to_string(i->bytes.size());
    if (const auto* d = std::get_if<PdfAttachment>(&*a)) return "pdf " + d->name;
    return "text " + std::get<TextAttachment>(*a).name + " " + std::get<TextAttachment>(*a).text;
  };
  EXPECT_EQ(kind(write("shot.png", "\x89PNG\r\n\x1a\nrest")), "image 12");
  EXPECT_EQ(kind(write("report.pdf", "%PDF-1.7\n")), "pdf report.pdf");
  EXPECT_EQ(kind(write("four.pdf", "%PDF")), "text four.pdf %PDF");
  EXPECT_EQ(kind(write("notes.md", "caf\xc3\xa9")), "text notes.md caf\xc3\xa9");
  EXPECT_EQ(kind(write("name-\xff.txt", "plain")), "text document plain");
  EXPECT_EQ(log_->text(), "");
  EXPECT_EQ(kind(write("blob.bin", std::string_view("\xff\xfe\x00\x01", 4))), "unsupported_attachment");
  EXPECT_EQ(log_->text(), "");
  EXPECT_EQ(kind(dir_ / "missing.pdf"), "unsupported_attachment");
  EXPECT_EQ(log_->text(), "[kobu] cloud attachment unreadable: No such file or directory\n");
}

// A pipe, a device or a folder is no file a provider could be wrong about: its refusal is
// told apart from a kind of file the provider does not take, and nothing of it is read.
TEST_F(CloudActions, WhatIsNoOrdinaryFileIsRefusedAsSuch) {
  const auto limits = tavlo::core::cloud::ProviderLimits{4'194'304, 8'388'608, 8};
  const fs::path fifo = dir_ / "notes.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.pdf");
  for (const fs::path& path : {fifo, dir_ / "folder.pdf", fs::path("/dev/zero")}) {
    const auto read = action::read_attachment(path, limits);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(tavlo::core::json::enum_name(read.error().code), "not_ordinary_file") << path;
  }
  std::string lines;
  for (int i = 0; i < 3; ++i) lines += "[kobu] cloud attachment unreadable: not an ordinary file\n";
  EXPECT_EQ(log_->text(), lines);
  // What a provider cannot take, and what cannot be opened, stay as they were.
  for (const fs::path& path : {write("blob.bin", std::string_view("\xff\xfe\x00\x01", 4)), dir_ / "missing.pdf"}) {
    const auto read = action::read_attachment(path, limits);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(tavlo::core::json::enum_name(read.error().code), "unsupported_attachment") << path;
  }
}

TEST_F(CloudActions, AFileTooLargeIsRefusedByItsSizeWithoutBeingRead) {
  // Sparse files far larger than memory: only their size and first bytes are ever looked at.
  auto sparse = [&](const std::string& name, std::string_view head, off_t size) {
    const fs::path p = write(name, head);
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  };
  const off_t huge = off_t{64} << 30;
  const auto openai = tavlo::core::cloud::ProviderLimits{4'194'304, 8'388'608, 8};
  const auto too_large = [](const tavlo::core::Result<Attachment, CloudError>& r) {
    return r ? std::string("read") : compact(tavlo::core::cloud::error_json(r.error()));
  };
  EXPECT_EQ(too_large(action::read_attachment(sparse("big.png", "\x89PNG\r\n\x1a\n", huge), openai)),
            R"({"code":"too_large","limit_kb":4096})");
  EXPECT_EQ(too_large(action::read_attachment(sparse("big.txt", "text", huge), openai)), R"({"code":"too_large","limit_kb":4096})");
  // An image counts as its base64: 3,145,729 bytes are 4,194,308 on the wire.
  EXPECT_EQ(too_large(action::read_attachment(sparse("edge.png", "\x89PNG\r\n\x1a\n", 3'145'729), openai)),
            R"({"code":"too_large","limit_kb":4096})");
  EXPECT_EQ(too_large(action::read_attachment(sparse("fits.png", "\x89PNG\r\n\x1a\n", 3'145'728), openai)), "read");

  // Through the hub's action: refused before the key is read or anything is sent.
  save_key("openai", "sk-openai-1234567890");
  EXPECT_EQ(run("what is this?", sparse("scan.pdf", "%PDF-1.7", huge)),
            R"({"status":"failed","code":"too_large","limit_kb":4096,"retry_id":null,"needs_settings":false})");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CloudActions, AnAttachmentTravelsWithTheHubsAction) {
  use(CloudProviderKind::Gemini, "");
  save_key("gemini", "AIza-test-1234567890");
  server_.reply_with(Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"A chart."}]}}]})"));
  EXPECT_EQ(run("Describe", write("c.png", "\x89PNG\r\n\x1a\nIMG")),
            R"({"status":"ok","text":"A chart.","truncated":false,"model":"","input_tokens":0,"output_tokens":0})");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, "/v1beta/models/gemini-flash-lite-latest:generateContent");
  EXPECT_EQ(server_.requests()[0].body,
            R"({"contents":[{"parts":[{"inlineData":{"data":"iVBORw0KGgpJTUc=","mimeType":"image/png"}},{"text":"Describe"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192}})");
  EXPECT_TRUE(log_->has("[kobu] cloud action -> gemini (1 attachment(s))"));
}

TEST_F(CloudActions, TheVoiceActionsFindTheCloudFeatureOnceAKeyIsSaved) {
  use(CloudProviderKind::Anthropic, "");
  auto actions = tavlo::app::dispatch::make_app_voice_actions();
  auto failure_json = [](const tavlo::app::dispatch::CloudKeyProblem& p) {
    return compact(CloudActionResult{p}.to_json());
  };
  auto problem = actions->cloud_key_state();
  ASSERT_TRUE(problem);
  EXPECT_EQ(failure_json(*problem), R"({"status":"failed","code":"no_api_key","retry_id":null,"needs_settings":true})");

  save_key("anthropic", "sk-ant-1234567890");
  EXPECT_FALSE(actions->cloud_key_state());

  keys_->fail_reads(tavlo::core::storage::KeyStoreError{tavlo::core::storage::KeyStoreError::Kind::Unreachable, "no bus"});
  problem = actions->cloud_key_state();
  ASSERT_TRUE(problem);
  EXPECT_EQ(failure_json(*problem),
            R"({"status":"failed","code":"key_store_unavailable","retry_id":null,"needs_settings":false})");
  EXPECT_TRUE(log_->has("[kobu] cloud key open for anthropic failed: no bus"));
}

}  // namespace
