// The cloud assistant in the real `tavlo --headless` over its loopback bridge, on a real
// gnome-keyring in a private D-Bus session (main() below), against the loopback provider
// stand-in: a key is saved, a hub cloud action is answered with its model and tokens, a
// rejected key is the authentication error, and the key is found nowhere but in the keyring and
// its own request header: not in the data folder, not in the output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/support/cloud_provider_server.h"
#include "tests/support/private_keyring.h"
#include "tests/support/tavlo_process.h"

namespace {

namespace fs = std::filesystem;
using tavlo::test::CloudProviderServer;
using tavlo::test::HeadlessTavlo;
using Reply = CloudProviderServer::Reply;

// The last four characters of this key are the ones the expected hint shows after the ellipsis.
// The whole key is later searched for in standard error, standard output and every file the
// process could write, so it must not occur anywhere by chance.
constexpr const char* kKey = "gk-headless-secret-7Hq2";

// Every file under `root` whose bytes hold `needle`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  // The error_code overloads mean a missing or unreadable folder ends the walk quietly with what
  // was found so far, instead of throwing out of the test.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Sockets and pipes are skipped as well as folders; opening a pipe nobody writes to would
    // block the read below for ever.
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.find(needle) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

TEST(HeadlessCloud, AHubActionIsAnsweredAndTheKeyStaysInTheKeyring) {
  tavlo::platform::SecretServiceKeyStore keyring;
  // Starts from no stored key, so has_key and the hint reflect only what this test saves.
  ASSERT_TRUE(keyring.delete_secret(tavlo::core::storage::kKeyService, "gemini"));
  CloudProviderServer provider;
  HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, provider.env(), /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  const auto& bridge = app.bridge();

  // The key is sent with a leading space and a trailing newline. The check below that the keyring
  // holds exactly kKey shows the surrounding whitespace is trimmed before saving.
  EXPECT_EQ(bridge.invoke_text("set_cloud_key", {{"provider", "gemini"}, {"key", std::string(" ") + kKey + "\n"}}),
            "ok {\"has_key\":true,\"hint\":\"\u20267Hq2\"}");
  auto stored = keyring.read_secret(tavlo::core::storage::kKeyService, "gemini");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, kKey);

  provider.reply_with(Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Four."}]},"finishReason":"STOP"}],)"
                                       R"("modelVersion":"gemini-flash-lite-002","usageMetadata":{"promptTokenCount":11,"candidatesTokenCount":3}})"));
  // A null system text and a null attachment behave as if absent: the body checked below has
  // neither a system instruction nor a file part.
  EXPECT_EQ(bridge.invoke_text("run_cloud_action", {{"prompt", "What is 2+2?"}, {"system", nullptr}, {"attachmentPath", nullptr}}),
            R"(ok {"status":"ok","text":"Four.","truncated":false,"model":"gemini-flash-lite-002","input_tokens":11,"output_tokens":3})");
  ASSERT_EQ(provider.requests().size(), 1u);
  // The request names the "latest" model alias, while the answer above reports the reply's
  // modelVersion, not the requested name.
  EXPECT_EQ(provider.requests()[0].target, "/v1beta/models/gemini-flash-lite-latest:generateContent");
  // The key travels only in this header; the target above carries no query string holding it.
  EXPECT_EQ(provider.requests()[0].header("x-goog-api-key"), kKey);
  EXPECT_EQ(provider.requests()[0].body,
            R"({"contents":[{"parts":[{"text":"What is 2+2?"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192}})");
  // Hub actions are not kept in the answer history.
  EXPECT_EQ(bridge.invoke_text("get_cloud_history", {{"limit", 10}}), "ok []");

  // A rejected key, whose reply even repeats it.
  provider.reply_with(Reply::json(400, std::string(R"({"error":{"message":"API key not valid: )") + kKey +
                                           R"(","details":[{"reason":"API_KEY_INVALID"}]}})"));
  // A 400 whose message repeats the key still maps to auth_failed, with no retry id and a pointer
  // to settings. The checks at the end show that the echoed key never reaches the log.
  EXPECT_EQ(bridge.invoke_text("run_cloud_action", {{"prompt", "Again?"}}),
            R"(ok {"status":"failed","code":"auth_failed","retry_id":null,"needs_settings":true})");
  // An empty 401 body gives the same result, so the HTTP status alone decides the code.
  provider.reply_with(Reply::json(401, ""));
  EXPECT_EQ(bridge.invoke_text("run_cloud_action", {{"prompt", "Again?"}}),
            R"(ok {"status":"failed","code":"auth_failed","retry_id":null,"needs_settings":true})");
  // Failed authentications leave the stored key and its hint in place.
  EXPECT_EQ(bridge.invoke_text("cloud_key_status", {{"provider", "gemini"}}), "ok {\"has_key\":true,\"hint\":\"\u20267Hq2\"}");

  EXPECT_EQ(app.end(), 0);
  const std::string err = app.standard_error();
  EXPECT_NE(err.find("[kobu] cloud action -> gemini (0 attachment(s))"), std::string::npos) << err;
  EXPECT_NE(err.find("[kobu] cloud action ok: 11 in / 3 out tokens"), std::string::npos) << err;
  EXPECT_NE(err.find("[kobu] gemini request failed: http 400 -> auth_failed"), std::string::npos) << err;
  EXPECT_NE(err.find("[kobu] gemini request failed: http 401 -> auth_failed"), std::string::npos) << err;
  EXPECT_EQ(err.find(kKey), std::string::npos) << err;
  EXPECT_EQ(app.standard_output().find(kKey), std::string::npos);
  // Its whole HOME (the data folder among it) and runtime folder.
  EXPECT_TRUE(fs::exists(app.data_dir()));
  // root() spans HOME, the data folder within it, and the runtime folder.
  EXPECT_EQ(files_holding(app.root(), kKey), std::vector<std::string>{});

  // Deleting the key again keeps it from leaking into later tests, which assume no key at start.
  ASSERT_TRUE(keyring.delete_secret(tavlo::core::storage::kKeyService, "gemini"));
}

TEST(HeadlessCloud, OverlayInstructionsAndQuickEntryTurnsAreAnsweredAndRecorded) {
  tavlo::platform::SecretServiceKeyStore keyring;
  ASSERT_TRUE(keyring.delete_secret(tavlo::core::storage::kKeyService, "gemini"));
  CloudProviderServer provider;
  HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, provider.env(), /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  const auto& bridge = app.bridge();

  // Without a key the chooser's answer sends nothing.
  EXPECT_EQ(bridge.invoke_text("resolve_cloud_ask", {{"instruction", "What is 2+2?"}, {"choice", "just_answer"}}),
            "ok null");
  // The chooser still answers "ok null" but sends nothing, so no stale reply is consumed before
  // the key exists.
  EXPECT_TRUE(provider.requests().empty());

  ASSERT_EQ(bridge.invoke_text("set_cloud_key", {{"provider", "gemini"}, {"key", kKey}}).rfind("ok ", 0), 0u);
  provider.reply_with(Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Four."}]},"finishReason":"STOP"}],)"
                                       R"("modelVersion":"gemini-flash-lite-002","usageMetadata":{"promptTokenCount":11,"candidatesTokenCount":3}})"));
  // The answer comes back as "ok null" rather than as text, and is found afterwards in the
  // history.
  EXPECT_EQ(bridge.invoke_text("resolve_cloud_ask", {{"instruction", "What is 2+2?"}, {"choice", "just_answer"}}),
            "ok null");
  // The surrounding spaces are trimmed: the history records "And 3+3?".
  EXPECT_EQ(bridge.invoke_text("send_cloud_quick_entry", {{"instruction", " And 3+3? "}, {"memory", "Asked 2+2."}}),
            "ok null");
  ASSERT_EQ(provider.requests().size(), 2u);
  // Request 0 is the chooser's, carrying the content framing; request 1 is the quick entry's,
  // carrying the remembered context.
  EXPECT_NE(provider.requests()[0].body.find("Text inside <CONTENT> tags is material to work on"), std::string::npos);
  EXPECT_NE(provider.requests()[1].body.find("Context you remembered from earlier in this conversation"),
            std::string::npos);

  const std::string history = bridge.invoke_text("get_cloud_history", {{"limit", 10}});
  EXPECT_NE(history.find(R"("provider":"gemini","instruction":"And 3+3?","text":"Four.","model":"gemini-flash-lite-002",)"
                         R"("input_tokens":11,"output_tokens":3)"),
            std::string::npos)
      << history;
  EXPECT_NE(history.find(R"("instruction":"What is 2+2?","text":"Four.")"), std::string::npos) << history;

  // Headless there is no dialog to ask in and no display to capture.
  EXPECT_EQ(bridge.invoke_text("pick_cloud_quick_entry_file"), "ok null");
  // Unlike the other headless commands, which answer "ok null", the screenshot command returns an
  // error, and the reason for it appears on standard error below.
  EXPECT_EQ(bridge.invoke_text("capture_cloud_quick_entry_screenshot"), R"(error "unsupported_attachment")");
  // Retrying an id that was never issued answers "ok null" rather than an error.
  EXPECT_EQ(bridge.invoke_text("retry_cloud_instruction", {{"id", 77}}), "ok null");
  EXPECT_EQ(bridge.invoke_text("open_cloud_quick_entry"), "ok null");
  EXPECT_EQ(bridge.invoke_text("clear_cloud_quick_entry_attachment"), "ok null");
  EXPECT_EQ(bridge.invoke_text("close_cloud_quick_entry"), "ok null");

  EXPECT_EQ(app.end(), 0);
  const std::string err = app.standard_error();
  EXPECT_NE(err.find("[kobu] cloud instruction: couldn't launch the screenshot tool: there is no display to capture"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find(kKey), std::string::npos) << err;
  ASSERT_TRUE(keyring.delete_secret(tavlo::core::storage::kKeyService, "gemini"));
}

}  // namespace

// Every test in this binary, the CloudHardening fixture included, runs inside this call. Their
// SecretServiceKeyStore reads and deletes therefore act on the private keyring.
int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
