/*
 * Checks the settings record: its defaults and their exact pretty-printed bytes, a round trip of
 * every key, the reader's rules for required, optional, duplicate and unknown keys,
 * locale-to-language mapping, retention ages, debug names, and loading and saving through the
 * encrypted file. The file tests run in a fixture holding a scoped crypto state and a test
 * directory. Each of them sets a random data key first, except the one showing that a save without
 * a key is refused and recorded as a storage issue.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/crypto/data_key.h"
#include "core/crypto/scoped_state.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/encrypted_file.h"
#include "tests/unit/core/storage/test_dir.h"

namespace tavlo::core::settings {
namespace {

using testing_support::bytes_of;
using testing_support::TestDir;
using testing_support::write_bytes;

// Golden bytes for the defaults: two-space indent, keys in a fixed order, enums as lower
// snake-case strings, and booleans and empty strings written out rather than omitted.
constexpr std::string_view kDefaultsPretty = R"({
  "cleanup_mode": "local",
  "cleanup_level": "light",
  "asr_model": "small",
  "display_name": "",
  "email_greeting": "",
  "email_sign_off": "",
  "email_signature": "",
  "accent_color": "magenta",
  "background_mode": "dark",
  "overlay_corner": "bottom_right",
  "language": "spanish",
  "hotkey": "fn",
  "history_retention": "thirty_days",
  "cloud_history_retention": "thirty_days",
  "recording_retention": "three_hours",
  "crash_reporting_enabled": true,
  "usage_insights_enabled": true,
  "cloud_provider": "gemini",
  "cloud_model": "",
  "language_chosen": false,
  "onboarding_completed": false,
  "recording_transcription_enabled": true
})";

TEST(Settings, DefaultsWriteTheGoldenPrettyBytes) {
  // The accent and background defaults are also exposed as functions, and they must agree with the
  // golden text.
  EXPECT_EQ(json::pretty(Settings::defaults().to_json()), kDefaultsPretty);
  EXPECT_EQ(default_accent_color(), "magenta");
  EXPECT_EQ(default_background_mode(), "dark");
}

TEST(Settings, EveryKeyRoundTrips) {
  Settings s;
  s.cleanup_mode = CleanupMode::Raw;
  s.cleanup_level = CleanupLevel::High;
  s.asr_model = AsrModel::Base;
  s.display_name = "  Ana ";
  s.email_greeting = "Hola,";
  s.email_sign_off = "Saludos";
  s.email_signature = "Ana\nTavlo";
  s.accent_color = "teal";
  s.background_mode = "light";
  s.overlay_corner = OverlayCorner::TopRight;
  s.language = Language::English;
  s.hotkey = HotkeyChoice::LeftControl;
  s.history_retention = HistoryRetention::Indefinite;
  s.cloud_history_retention = HistoryRetention::OneYear;
  s.recording_retention = RecordingRetention::OneWeek;
  s.crash_reporting_enabled = false;
  s.usage_insights_enabled = false;
  s.cloud_provider = CloudProviderKind::OpenAi;
  s.cloud_model = "some-model";
  s.language_chosen = true;
  s.onboarding_completed = true;
  s.recording_transcription_enabled = false;
  // Every field is set away from its default, so a key the writer dropped or the reader ignored
  // would make back differ from s; OpenAi is written as open_ai.
  const auto text = json::compact(s.to_json());
  auto back = json::read<Settings>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  EXPECT_NE(text.find("\"cloud_provider\":\"open_ai\""), std::string::npos);
}

// Each row is one settings object; `expect` null means the whole object fails.
TEST(Settings, ReaderTable) {
  // Only cleanup_mode and cleanup_level are required; req supplies both, and minimal is the
  // defaults with those two set, which is what a document holding only req must read as.
  const std::string req = R"("cleanup_mode":"raw","cleanup_level":"none")";
  Settings minimal = Settings::defaults();
  minimal.cleanup_mode = CleanupMode::Raw;
  minimal.cleanup_level = CleanupLevel::None;
  // Copies minimal and applies one change, giving the expected value for a row that sets one or
  // two more keys.
  auto with = [&](auto change) {
    Settings s = minimal;
    change(s);
    return std::optional<Settings>(s);
  };
  // All 21 keys but cleanup_level, each valid.
  std::string all_but_level = json::compact(Settings::defaults().to_json());
  // Removing the key together with its trailing comma keeps the JSON valid, so this row fails only
  // for the missing required key.
  all_but_level.replace(all_but_level.find(R"("cleanup_level":"light",)"),
                        std::string_view(R"("cleanup_level":"light",)").size(), "");

  // A key given twice fails even with the same value. Null reads as the default for language but
  // fails for hotkey, display_name and booleans. An enum accepts its lower snake-case string or a
  // one-key object whose value is null. Key names are case-sensitive, so Display_name is ignored
  // like any unknown key. accent_color is kept verbatim. Anything not a single object, or with
  // trailing text, fails.
  const std::pair<std::string, std::optional<Settings>> rows[] = {
      {"{" + req + "}", minimal},
      {R"({"cleanup_mode":"raw"})", std::nullopt},
      {R"({"cleanup_level":"none"})", std::nullopt},
      {all_but_level, std::nullopt},
      {"{" + req + R"(,"cleanup_mode":"local"})", std::nullopt},
      {"{" + req + R"(,"hotkey":"fn","hotkey":"fn"})", std::nullopt},
      {"{" + req + R"(,"language":null})", minimal},
      {"{" + req + R"(,"language":"english"})", with([](Settings& s) { s.language = Language::English; })},
      {"{" + req + R"(,"language":"Spanish"})", std::nullopt},
      {"{" + req + R"(,"hotkey":{"right_shift":null}})", with([](Settings& s) { s.hotkey = HotkeyChoice::RightShift; })},
      {"{" + req + R"(,"hotkey":{"right_shift":1}})", std::nullopt},
      {"{" + req + R"(,"hotkey":{"right_shift":null,"fn":null}})", std::nullopt},
      {"{" + req + R"(,"hotkey":{}})", std::nullopt},
      {"{" + req + R"(,"hotkey":null})", std::nullopt},
      {"{" + req + R"(,"hotkey":"RightShift"})", std::nullopt},
      {R"({"cleanup_mode":{"raw":null},"cleanup_level":{"none":null}})", minimal},
      {"{" + req + R"(,"overlay_corner":"top_right","cloud_provider":"anthropic"})",
       with([](Settings& s) {
         s.overlay_corner = OverlayCorner::TopRight;
         s.cloud_provider = CloudProviderKind::Anthropic;
       })},
      {"{" + req + R"(,"theme":"neon","extra":{"nested":[1,2]}})", minimal},
      {"{" + req + R"(,"Display_name":"x"})", minimal},
      {"{" + req + R"(,"display_name":null})", std::nullopt},
      {"{" + req + R"(,"display_name":7})", std::nullopt},
      {"{" + req + R"(,"accent_color":"  Not A Colour  "})",
       with([](Settings& s) { s.accent_color = "  Not A Colour  "; })},
      {"{" + req + R"(,"crash_reporting_enabled":null})", std::nullopt},
      {"{" + req + R"(,"crash_reporting_enabled":0})", std::nullopt},
      {"{" + req + R"(,"crash_reporting_enabled":"false"})", std::nullopt},
      {"{" + req + R"(,"usage_insights_enabled":false})", with([](Settings& s) { s.usage_insights_enabled = false; })},
      {"[]", std::nullopt},
      {"{" + req + "} trailing", std::nullopt},
  };
  // A failing row must give no settings; a passing row must match field for field, with the
  // reader's error printed if it does not.
  for (const auto& [text, expect] : rows) {
    auto r = json::read<Settings>(text);
    if (!expect) {
      EXPECT_FALSE(r) << text;
    } else {
      ASSERT_TRUE(r) << text << ": " << r.error();
      EXPECT_EQ(*r, *expect) << text;
    }
  }
}

// A locale maps to Spanish only when it starts with es in any case and either ends there or goes
// on with _ or -; anything else, including esp, es.UTF-8 and the empty string, maps to English.
TEST(Settings, LocaleTable) {
  for (std::string_view es : {"es", "ES", "es_ES", "es-419", "Es-MX", "eS_"})
    EXPECT_EQ(language_from_locale_str(es), Language::Spanish) << es;
  for (std::string_view en : {"en_US", "esp", "e", "", "spa_ES", "_es", "-es", "en", "fr-es", "es.UTF-8"})
    EXPECT_EQ(language_from_locale_str(en), Language::English) << en;
}

TEST(Settings, MaximumAges) {
  // Ages are whole days or hours in seconds, 30 × 86400 = 2592000 and 3 × 3600 = 10800, and
  // Indefinite gives none.
  EXPECT_EQ(max_age_secs(HistoryRetention::ThirtyDays), 2'592'000u);
  EXPECT_EQ(max_age_secs(HistoryRetention::ThreeMonths), 7'776'000u);
  EXPECT_EQ(max_age_secs(HistoryRetention::OneYear), 31'536'000u);
  EXPECT_EQ(max_age_secs(HistoryRetention::Indefinite), std::nullopt);
  EXPECT_EQ(max_age_secs(RecordingRetention::ThreeHours), 10'800u);
  EXPECT_EQ(max_age_secs(RecordingRetention::OneDay), 86'400u);
  EXPECT_EQ(max_age_secs(RecordingRetention::OneWeek), 604'800u);
  EXPECT_EQ(max_age_secs(RecordingRetention::Indefinite), std::nullopt);
}

TEST(Settings, DebugNames) {
  // debug_name gives the enumerator's name as written in code, not its JSON form, so Local rather
  // than local.
  EXPECT_EQ(debug_name(CleanupMode::Local), "Local");
  EXPECT_EQ(debug_name(CleanupLevel::None), "None");
  EXPECT_EQ(debug_name(CleanupLevel::Medium), "Medium");
  EXPECT_EQ(debug_name(Language::Spanish), "Spanish");
}

// Each test gets its own crypto state and test directory; path names the settings file inside it.
class SettingsFile : public ::testing::Test {
 protected:
  crypto::ScopedCryptoState crypto_state;
  TestDir dir;
  std::filesystem::path path = dir / "settings.json";
};

TEST_F(SettingsFile, MissingFileGivesDefaults) {
  // A missing file yields the defaults, and load does not create the file.
  crypto::set_data_key(crypto::random_key());
  EXPECT_EQ(Settings::load(path), Settings::defaults());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SettingsFile, LegacyFileMigratesAndUnknownKeysAreDropped) {
  const auto key = crypto::random_key();
  crypto::set_data_key(key);
  // Unencrypted JSON holding the required keys and one unknown key stands for a legacy file;
  // loading fills the rest from the defaults.
  write_bytes(path, bytes_of(R"({"cleanup_mode":"raw","cleanup_level":"none","shiny":1})"));
  Settings expected = Settings::defaults();
  expected.cleanup_mode = CleanupMode::Raw;
  expected.cleanup_level = CleanupLevel::None;
  EXPECT_EQ(Settings::load(path), expected);

  // After the first load the file decrypts under the "settings" label and no longer holds the
  // unknown key, so load rewrote it; the second load reads that encrypted form back to the same
  // value.
  auto read = storage::read_private_encrypted(path, "settings");
  ASSERT_EQ(read.kind, storage::EncryptedRead::Kind::Decrypted);
  const std::string text(read.bytes.begin(), read.bytes.end());
  EXPECT_EQ(text.find("shiny"), std::string::npos);
  EXPECT_EQ(Settings::load(path), expected);
}

TEST_F(SettingsFile, SaveAndLoad) {
  crypto::set_data_key(crypto::random_key());
  Settings s = Settings::defaults();
  s.display_name = "Zoë";
  s.language = Language::English;
  ASSERT_TRUE(s.save(path));
  EXPECT_EQ(Settings::load(path), s);
}

TEST_F(SettingsFile, SaveWithoutAKeyIsRefused) {
  // No data key is set here, so save fails with that message and records one storage issue for
  // settings.
  auto r = Settings::defaults().save(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no encryption key available");
  EXPECT_EQ(crypto::storage_issues(),
            (std::vector<crypto::StorageIssue>{
                {"settings", "encryption key unavailable — change not persisted"}}));
}

}  // namespace
}  // namespace tavlo::core::settings
