// The cloud assistant's commands over HTTP against the application built in the test (real
// encryption, an in-memory key store, a manual clock): the keys, the hub's cloud actions
// against the loopback provider stand-in, and the answer history with its encrypted file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/cloud/history.h"
#include "app/hub/expiry_sweeps.h"
#include "app/hub/store_slots.h"
#include "app/settings/settings_store.h"
#include "core/cloud_history/cloud_history_store.h"
#include "tests/integration/hub/hub_harness.h"
#include "tests/support/cloud_provider_server.h"

namespace tavlo::test {
namespace {

using core::json::Json;
using core::settings::CloudProviderKind;
using Reply = CloudProviderServer::Reply;

// Whole file in binary mode; empty when the file cannot be opened.
std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CloudCommands : public HubOverHttp {
 protected:
  CloudCommands() {
    // server_ is constructed before this body runs, so it is pointed here before start() builds
    // the application.
    server_.point_here();
    start();
  }
  CloudProviderServer server_;
};

// Keys are trimmed before saving, and the hint shows an ellipsis plus the last four characters; a
// blank key is refused and leaves the stored key in place; deleting is idempotent; each provider
// keeps its own key.
TEST_F(CloudCommands, KeysAreSavedDescribedByTheirHintAndRemoved) {
  EXPECT_EQ(call("cloud_key_status", {{"provider", "gemini"}}), R"(ok {"has_key":false,"hint":null})");
  EXPECT_EQ(call("set_cloud_key", {{"provider", "gemini"}, {"key", "  AIza-secret-WXYZ \n"}}),
            "ok {\"has_key\":true,\"hint\":\"\u2026WXYZ\"}");
  EXPECT_EQ(call("cloud_key_status", {{"provider", "gemini"}}), "ok {\"has_key\":true,\"hint\":\"\u2026WXYZ\"}");
  EXPECT_EQ(call("cloud_key_status", {{"provider", "open_ai"}}), R"(ok {"has_key":false,"hint":null})");
  EXPECT_EQ(call("set_cloud_key", {{"provider", "gemini"}, {"key", " \t "}}), R"(error {"code":"no_api_key"})");
  EXPECT_EQ(call("cloud_key_status", {{"provider", "gemini"}}), "ok {\"has_key\":true,\"hint\":\"\u2026WXYZ\"}");
  EXPECT_EQ(call("delete_cloud_key", {{"provider", "gemini"}}), R"(ok {"has_key":false,"hint":null})");
  EXPECT_EQ(call("delete_cloud_key", {{"provider", "gemini"}}), R"(ok {"has_key":false,"hint":null})");
  EXPECT_EQ(call("cloud_key_status", {{"provider", "gemini"}}), R"(ok {"has_key":false,"hint":null})");

  EXPECT_EQ(call("cloud_default_model", {{"provider", "open_ai"}}), R"(ok "gpt-5.4-mini")");
  EXPECT_EQ(call("cloud_default_model", {{"provider", "anthropic"}}), R"(ok "claude-haiku-4-5")");
  EXPECT_EQ(call("cloud_default_model", {{"provider", "gemini"}}), R"(ok "gemini-flash-lite-latest")");
  // Only the spelling "open_ai" names that provider, so "openai" is an error.
  EXPECT_EQ(call("cloud_default_model", {{"provider", "openai"}}).rfind("error ", 0), 0u);
}

TEST_F(CloudCommands, AHubActionIsAnsweredRetriedAndDismissed) {
  // Without a key the action fails with needs_settings set and no retry id.
  EXPECT_EQ(call("run_cloud_action", {{"prompt", "Hi"}, {"system", nullptr}, {"attachmentPath", nullptr}}),
            R"(ok {"status":"failed","code":"no_api_key","retry_id":null,"needs_settings":true})");
  value("set_cloud_key", {{"provider", "gemini"}, {"key", "AIza-secret-WXYZ"}});

  server_.reply_with(Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Hello!"}]},"finishReason":"STOP"}],)"
                                      R"("modelVersion":"gemini-flash-lite-001","usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":2}})"));
  EXPECT_EQ(call("run_cloud_action", {{"prompt", "Hi"}, {"system", "Be brief."}, {"attachmentPath", nullptr}}),
            R"(ok {"status":"ok","text":"Hello!","truncated":false,"model":"gemini-flash-lite-001","input_tokens":3,"output_tokens":2})");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("x-goog-api-key"), "AIza-secret-WXYZ");
  EXPECT_NE(server_.requests()[0].body.find(R"("systemInstruction":{"parts":[{"text":"Be brief."}]})"), std::string::npos);

  // A 503 maps to rate_limited; each such failure is kept under the next retry id, 1 then 2.
  server_.reply_with(Reply::json(503, ""));
  EXPECT_EQ(call("run_cloud_action", {{"prompt", "Hi"}}),
            R"(ok {"status":"failed","code":"rate_limited","retry_id":1,"needs_settings":false})");
  EXPECT_EQ(call("run_cloud_action", {{"prompt", "Hi"}}),
            R"(ok {"status":"failed","code":"rate_limited","retry_id":2,"needs_settings":false})");
  server_.reply_with(Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Back."}]}}]})"));
  // Retrying id 1 succeeds; a reply without model or usage fields gives an empty model and zero
  // tokens.
  EXPECT_EQ(call("retry_cloud_action", {{"id", 1}}),
            R"(ok {"status":"ok","text":"Back.","truncated":false,"model":"","input_tokens":0,"output_tokens":0})");
  EXPECT_EQ(call("dismiss_cloud_action", {{"id", 2}}), "ok null");
  // A dismissed id is gone, so retrying it is malformed and offers no new retry id.
  EXPECT_EQ(call("retry_cloud_action", {{"id", 2}}),
            R"(ok {"status":"failed","code":"malformed","retry_id":null,"needs_settings":false})");

  server_.reply_with(Reply::json(401, R"({"error":{"code":401,"status":"UNAUTHENTICATED"}})"));
  // A 401 maps to auth_failed, sends the user to settings and offers no retry.
  EXPECT_EQ(call("run_cloud_action", {{"prompt", "Hi"}}),
            R"(ok {"status":"failed","code":"auth_failed","retry_id":null,"needs_settings":true})");

  // The hub's own actions stay out of the answer history.
  EXPECT_EQ(call("get_cloud_history", {{"limit", 10}}), "ok []");
}

TEST_F(CloudCommands, TheAnswerHistoryIsListedTaggedEditedRemovedAndExpired) {
  value("set_tz_offset", {{"tzOffsetMinutes", -60}});
  app::cloud_history::append_entry({CloudProviderKind::OpenAi, "Summarise", "A summary.", "gpt-x", 10, 4, false,
                                    std::string("org.example.editor")});
  // An hour between the two entries, which later decides which entry expires first.
  clock_->advance(std::chrono::hours(1));
  app::cloud_history::append_entry({CloudProviderKind::Gemini, "Translate", "Hola.", "gemini-x", 3, 1, true, std::nullopt});

  // The newest entry comes first: the second append holds id 1, and its missing app is null.
  EXPECT_EQ(call("get_cloud_history", {{"limit", 1}}),
            R"(ok [{"id":1,"ts_unix":1700003600,"provider":"gemini","instruction":"Translate","text":"Hola.","model":"gemini-x",)"
            R"("input_tokens":3,"output_tokens":1,"truncated":true,"app":null,"tag":null}])");
  const auto both = value("get_cloud_history", {{"limit", 10}});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["app"], "org.example.editor");
  EXPECT_EQ(call("get_cloud_history", {{"limit", 0}}), "ok []");

  // Tags are trimmed; a blank tag or null clears it; an unknown id answers false.
  EXPECT_EQ(call("set_cloud_history_tag", {{"id", 0}, {"tag", "  work "}}), "ok true");
  EXPECT_EQ(value("get_cloud_history", {{"limit", 10}})[1]["tag"], "work");
  EXPECT_EQ(call("set_cloud_history_tag", {{"id", 0}, {"tag", "   "}}), "ok true");
  EXPECT_EQ(value("get_cloud_history", {{"limit", 10}})[1]["tag"], nullptr);
  EXPECT_EQ(call("set_cloud_history_tag", {{"id", 0}, {"tag", "x"}}), "ok true");
  EXPECT_EQ(call("set_cloud_history_tag", {{"id", 0}, {"tag", nullptr}}), "ok true");
  EXPECT_EQ(call("set_cloud_history_tag", {{"id", 7}, {"tag", "x"}}), "ok false");
  // Whitespace-only text is refused; other text is stored trimmed.
  EXPECT_EQ(call("set_cloud_history_text", {{"id", 1}, {"text", "  "}}), "ok false");
  EXPECT_EQ(call("set_cloud_history_text", {{"id", 1}, {"text", " ¡Hola! "}}), "ok true");
  EXPECT_EQ(value("get_cloud_history", {{"limit", 1}})[0]["text"], "¡Hola!");

  // On disk: sealed, nothing of the answers readable.
  const std::string file = bytes_of(data_file("cloud_history.json"));
  // The file starts with the TVE prefix, and none of the entries' text appears in plain form.
  EXPECT_EQ(file.rfind("TVE", 0), 0u);
  EXPECT_EQ(file.find("Summarise"), std::string::npos);
  const auto loaded = core::cloud_history::CloudHistoryStore::load(data_file("cloud_history.json"));
  ASSERT_EQ(loaded.items.size(), 2u);
  EXPECT_EQ(loaded.items[1].text, "¡Hola!");
  EXPECT_EQ(loaded.lifetime_actions, 2u);
  // One hour east of UTC, 23:13 and 00:13 on the 14th and the 15th of November.
  EXPECT_EQ(loaded.actions_by_month, (std::map<std::string, std::uint64_t>{{"2023-11", 2}}));

  EXPECT_EQ(call("delete_cloud_history_entry", {{"id", 1}}), "ok true");
  EXPECT_EQ(call("delete_cloud_history_entry", {{"id", 1}}), "ok false");
  app::cloud_history::append_entry({CloudProviderKind::Anthropic, "Again", "Yes.", "claude-x", 1, 1, false, std::nullopt});
  // Deleting id 1 freed it while id 0 is still held, so the next append takes id 1 again.
  EXPECT_EQ(value("get_cloud_history", {{"limit", 1}})[0]["id"], 1);  // the freed id again

  // Thirty days after the first answer it goes; the one an hour younger stays a little longer.
  wall_->set_unix(kStartUnix + 2'592'000);
  app::cloud_history::sweep_expired(app::hotkey::imp::cloud_history_retention_secs());
  auto left = value("get_cloud_history", {{"limit", 10}});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["instruction"], "Again");

  // Clearing empties the list but keeps the lifetime counter at the three appends, both in the
  // stats and in the file on disk.
  EXPECT_EQ(call("clear_cloud_history"), "ok null");
  EXPECT_EQ(call("get_cloud_history", {{"limit", 10}}), "ok []");
  EXPECT_EQ(value("get_stats", {{"tzOffsetMinutes", 0}})["lifetime_cloud_actions"], 3);
  EXPECT_EQ(core::cloud_history::CloudHistoryStore::load(data_file("cloud_history.json")).lifetime_actions, 3u);
}

}  // namespace
}  // namespace tavlo::test
