// The API keys on a real gnome-keyring (tests/support/private_keyring.h: a private bus, HOME and
// daemon of the test's own): each provider's key under the data key's service with the
// provider's id as the account, trimmed when saved, read afresh, described by its hint and
// removed; the data key beside them is never touched.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/cloud/keys.h"
#include "app/runtime/runtime.h"
#include "core/cloud/result.h"
#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/integration/cloud/cloud_fixture.h"
#include "tests/support/private_keyring.h"

namespace {

namespace cloud = tavlo::app::cloud;
using tavlo::core::settings::CloudProviderKind;
using tavlo::core::storage::kKeyService;
using tavlo::platform::SecretServiceKeyStore;

class CloudKeyring : public ::testing::Test {
 protected:
  CloudKeyring() {
    for (const char* account : {"anthropic", "openai", "gemini", "open_ai"}) EXPECT_TRUE(keyring_.delete_secret(kKeyService, account));
    EXPECT_TRUE(keyring_.store_secret(kKeyService, "local-data-key", "data-key-stays"));
  }
  std::optional<std::string> item(const char* account) {
    auto r = keyring_.read_secret(kKeyService, account);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::nullopt;
  }
  std::string status(CloudProviderKind kind) { return tavlo::core::json::compact(cloud::key_status(kind).to_json()); }

  SecretServiceKeyStore keyring_;
  std::shared_ptr<tavlo::test::KeptLog> log_ = std::make_shared<tavlo::test::KeptLog>();
  tavlo::app::runtime::ScopedRuntime runtime_{[this] {
    tavlo::app::runtime::Services s;
    s.key_store = std::make_shared<SecretServiceKeyStore>();
    s.log = [log = log_](const std::string& line) { log->add(line); };
    return s;
  }()};
};

TEST_F(CloudKeyring, KeysAreStoredReadDescribedAndRemovedPerProvider) {
  EXPECT_EQ(status(CloudProviderKind::Gemini), R"({"has_key":false,"hint":null})");
  auto saved = cloud::set_key(CloudProviderKind::Gemini, " \tAIza-real-keyring-1234 \n");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->hint, "\u20261234");
  EXPECT_EQ(item("gemini"), "AIza-real-keyring-1234");
  EXPECT_EQ(status(CloudProviderKind::Gemini), "{\"has_key\":true,\"hint\":\"\u20261234\"}");

  // The OpenAI key lives under the provider's id, not the settings' name for it.
  ASSERT_TRUE(cloud::set_key(CloudProviderKind::OpenAi, "sk-openai-abcdef"));
  EXPECT_EQ(item("openai"), "sk-openai-abcdef");
  EXPECT_EQ(item("open_ai"), std::nullopt);
  EXPECT_EQ(cloud::read_api_key(CloudProviderKind::OpenAi)->text, "sk-openai-abcdef");

  // A blank key changes nothing; a key saved by another program is read trimmed.
  auto blank = cloud::set_key(CloudProviderKind::Gemini, "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(tavlo::core::json::compact(tavlo::core::cloud::error_json(blank.error())), R"({"code":"no_api_key"})");
  EXPECT_EQ(item("gemini"), "AIza-real-keyring-1234");
  ASSERT_TRUE(keyring_.store_secret(kKeyService, "anthropic", "  sk-ant-xyz\n"));
  EXPECT_EQ(cloud::read_api_key(CloudProviderKind::Anthropic)->text, "sk-ant-xyz");
  EXPECT_EQ(status(CloudProviderKind::Anthropic), "{\"has_key\":true,\"hint\":\"\u2026-xyz\"}");

  // Removed at once, and removing what is not there is no failure.
  EXPECT_EQ(tavlo::core::json::compact(cloud::delete_key(CloudProviderKind::Gemini)->to_json()),
            R"({"has_key":false,"hint":null})");
  EXPECT_EQ(item("gemini"), std::nullopt);
  EXPECT_EQ(cloud::read_api_key(CloudProviderKind::Gemini).error().code, tavlo::core::cloud::CloudErrorCode::NoApiKey);
  EXPECT_TRUE(cloud::delete_key(CloudProviderKind::Gemini));
  EXPECT_EQ(log_->text(), "");

  EXPECT_EQ(item("local-data-key"), "data-key-stays");
}

}  // namespace

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
