/*
 * Checks the cloud result helpers in three passes: a table of error codes against needs_settings
 * and is_retryable, the exact compact JSON of the success, failure and bare-error forms, and how
 * QuickEntryResult::from splits a trailing memory block off an ok answer. Each table loop streams
 * the row's text into its failure message so that a failing row names itself. The expected JSON
 * strings fix the key order as well as the values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cloud/result.h"
#include "core/json/reader.h"

namespace tavlo::core::cloud {
namespace {

using C = CloudErrorCode;

// Builds an error with the given code, a zero middle field and an optional HTTP status; the status
// stays empty unless passed, and the ProviderError rows depend on that.
CloudError e(C code, std::optional<std::uint16_t> status = std::nullopt) { return {code, 0, status}; }

// The ProviderError rows pin the status rule: no status, 500 and 502 are retryable, while 499 and
// 409 are not; no row expects both flags to be true.
TEST(CloudResult, WhichFailuresNeedTheSettingsAndWhichAreKeptForARetry) {
  struct Row {
    CloudError error;
    bool settings, retry;
  };
  const Row rows[] = {
      {e(C::NoApiKey), true, false},         {e(C::AuthFailed), true, false},
      {e(C::QuotaExhausted), true, false},   {e(C::RateLimited), false, true},
      {e(C::Timeout), false, true},          {e(C::Network), false, true},
      {e(C::ModelUnavailable), false, false}, {CloudError::too_large(1024), false, false},
      {e(C::ContentRejected), false, false}, {e(C::UnsupportedAttachment), false, false},
      {e(C::ProviderError), false, true},    {e(C::ProviderError, 500), false, true},
      {e(C::ProviderError, 502), false, true}, {e(C::ProviderError, 499), false, false},
      {e(C::ProviderError, 409), false, false}, {e(C::KeyStoreUnavailable), false, true},
      {e(C::Malformed), true, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(needs_settings(r.error), r.settings) << json::enum_name(r.error.code);
    // The status is printed, as 0 when absent, because several ProviderError rows share one code
    // name.
    EXPECT_EQ(is_retryable(r.error), r.retry) << json::enum_name(r.error.code) << " " << r.error.status.value_or(0);
  }
}

TEST(CloudResult, JsonForms) {
  EXPECT_EQ(json::compact(CloudActionResult::ok({"Hi", "m", 3, 4, true}).to_json()),
            R"({"status":"ok","text":"Hi","truncated":true,"model":"m","input_tokens":3,"output_tokens":4})");
  // A failure with a retry id writes that id, but a provider error's status does not appear in
  // this form.
  EXPECT_EQ(json::compact(CloudActionResult::failed(e(C::ProviderError, 503), 7).to_json()),
            R"({"status":"failed","code":"provider_error","retry_id":7,"needs_settings":false})");
  // 8,388,608 bytes divided by 1024 gives limit_kb 8192, and a failure built without a retry id
  // writes retry_id as null.
  EXPECT_EQ(json::compact(CloudActionResult::failed(CloudError::too_large(8'388'608)).to_json()),
            R"({"status":"failed","code":"too_large","limit_kb":8192,"retry_id":null,"needs_settings":false})");
  EXPECT_EQ(json::compact(CloudActionResult::failed(e(C::NoApiKey)).to_json()),
            R"({"status":"failed","code":"no_api_key","retry_id":null,"needs_settings":true})");
  EXPECT_EQ(json::compact(error_json(e(C::KeyStoreUnavailable))), R"({"code":"key_store_unavailable"})");
  EXPECT_EQ(json::compact(error_json(e(C::ProviderError, 502))), R"({"code":"provider_error","status":502})");
  // Unlike key_store_unavailable, provider_error always writes a status key, even when it is null.
  EXPECT_EQ(json::compact(error_json(e(C::ProviderError))), R"({"code":"provider_error","status":null})");
  // 2^60 bytes divided by 1024 is 2^50, which does not fit in 32 bits, so limit_kb is expected to
  // clamp to the uint32 maximum.
  EXPECT_EQ(json::compact(error_json(CloudError::too_large(std::uint64_t{1} << 60))),
            R"({"code":"too_large","limit_kb":4294967295})");
}

TEST(CloudResult, AQuickEntryAnswerIsSplitFromItsMemoryBlock) {
  struct Row {
    std::string text;
    std::string answer;
    std::optional<std::string> memory;
  };
  // Per these rows, a text that starts with the tag is left whole. Otherwise the answer is cut at
  // the first opening tag and trimmed. The memory is kept only when a closing tag ends the text
  // and the trimmed content between the first opening and the last closing tag is not blank.
  const Row rows[] = {
      {"Hello there. <MEMORY> likes tea </MEMORY>", "Hello there.", "likes tea"},
      {"Hello there. <MEMORY> likes tea </MEMORY>\n", "Hello there.", std::nullopt},
      {"<MEMORY>likes tea</MEMORY>", "<MEMORY>likes tea</MEMORY>", std::nullopt},
      {"  Hi <MEMORY>   </MEMORY>", "Hi", std::nullopt},
      {"Hi <MEMORY>a</MEMORY> and <MEMORY>b</MEMORY>", "Hi", "a</MEMORY> and <MEMORY>b"},
      {"  plain answer \n", "plain answer", std::nullopt},
      {"Hi <MEMORY></MEMORY", "Hi", std::nullopt},
  };
  for (const auto& r : rows) {
    const auto q = QuickEntryResult::from(CloudActionResult::ok({r.text, "m", 1, 2, false}));
    // std::get throws if from turned an ok result into anything else, which fails the test.
    const auto& ok = std::get<QuickEntryOk>(q.value);
    EXPECT_EQ(ok.answer.text, r.answer) << r.text;
    EXPECT_EQ(ok.memory, r.memory) << r.text;
    EXPECT_EQ(ok.answer.model, "m");
  }
  // The memory is written as an extra key after the usual ok fields.
  EXPECT_EQ(json::compact(QuickEntryResult::from(CloudActionResult::ok({"A <MEMORY>b</MEMORY>", "m", 1, 2, false})).to_json()),
            R"({"status":"ok","text":"A","truncated":false,"model":"m","input_tokens":1,"output_tokens":2,"memory":"b"})");
  // A failed result keeps the same failed JSON form after passing through from.
  EXPECT_EQ(json::compact(QuickEntryResult::from(CloudActionResult::failed(e(C::Timeout), 3)).to_json()),
            R"({"status":"failed","code":"timeout","retry_id":3,"needs_settings":false})");
}

}  // namespace
}  // namespace tavlo::core::cloud
