// The user's configuration: one record of 22 keys kept in settings.json (label "settings"),
// sent whole to the front end and received whole from it. Reading is strict and all or
// nothing: a file or argument that does not read gives no partial settings.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/reader.h"
#include "core/storage/io_error.h"

namespace tavlo::core::settings {

// Each enum below is stored in settings.json as the string paired with it in the EnumNames tables
// at the end of this header, so the stored form follows those strings, not the order of the
// enumerators.
enum class CleanupMode { Raw, Local };
enum class CleanupLevel { None, Light, Medium, High };
enum class AsrModel { Base, Small };
enum class OverlayCorner { BottomRight, TopRight };
enum class Language { English, Spanish };
enum class HotkeyChoice { Fn, RightShift, LeftShift, LeftControl };
// Used by both history_retention and cloud_history_retention; max_age_secs turns each value into
// seconds.
enum class HistoryRetention { ThirtyDays, ThreeMonths, OneYear, Indefinite };
// Its own type with much shorter ages than history, from three hours to one week.
enum class RecordingRetention { ThreeHours, OneDay, OneWeek, Indefinite };
enum class CloudProviderKind { Anthropic, OpenAi, Gemini };

// kSettingsLabel is the label that load and save pass to the store helpers along with the path.
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kSettingsLabel = "settings";

std::string default_accent_color();     // "magenta"
std::string default_background_mode();  // "dark"

// The member initializers are the defaults: defaults(), from_json's fallbacks and the load
// fallback all come from them.
struct Settings {
  CleanupMode cleanup_mode = CleanupMode::Local;
  CleanupLevel cleanup_level = CleanupLevel::Light;
  AsrModel asr_model = AsrModel::Small;
  std::string display_name;
  std::string email_greeting;
  std::string email_sign_off;
  std::string email_signature;
  // Free text, not an enum; a new record starts from default_accent_color().
  std::string accent_color = default_accent_color();
  std::string background_mode = default_background_mode();
  OverlayCorner overlay_corner = OverlayCorner::BottomRight;
  // Starts in Spanish with language_chosen false, so a fresh record says no language has been
  // picked yet.
  Language language = Language::Spanish;
  HotkeyChoice hotkey = HotkeyChoice::Fn;
  HistoryRetention history_retention = HistoryRetention::ThirtyDays;
  HistoryRetention cloud_history_retention = HistoryRetention::ThirtyDays;
  RecordingRetention recording_retention = RecordingRetention::ThreeHours;
  bool crash_reporting_enabled = true;
  bool usage_insights_enabled = true;
  CloudProviderKind cloud_provider = CloudProviderKind::Gemini;
  // Empty by default; the provider above is Gemini.
  std::string cloud_model;
  bool language_chosen = false;
  bool onboarding_completed = false;
  bool recording_transcription_enabled = true;

  // Every default. (Named so because `default` is reserved in C++.)
  static Settings defaults() { return Settings{}; }

  // Never fails: anything that does not load gives defaults(); a legacy plain file that reads
  // is saved again encrypted.
  static Settings load(const std::filesystem::path& path);
  // The status of the store helper's save is given back unchanged.
  storage::IoStatus save(const std::filesystem::path& path) const;

  // Fails when cleanup_mode or cleanup_level cannot be read; every other key falls back to its
  // default when missing.
  static Settings from_json(const json::ObjectReader& r);
  // All 22 keys in declaration order.
  json::Json to_json() const;

  // Defaulted, so it compares every member, including any added later.
  bool operator==(const Settings&) const = default;
};

// The language of a locale text: spanish for an "es" prefix (any ASCII case) before the first
// "_" or "-", english otherwise.
Language language_from_locale_str(std::string_view locale);

// Maximum ages in seconds; nothing for indefinite.
std::optional<std::uint64_t> max_age_secs(HistoryRetention r);
// Ages from 10'800 seconds (three hours) to 604'800 (one week); nothing for Indefinite.
std::optional<std::uint64_t> max_age_secs(RecordingRetention r);

// The names diagnostic lines print ("Local", "Light", "Spanish", ...).
std::string_view debug_name(CleanupMode v);
std::string_view debug_name(CleanupLevel v);
std::string_view debug_name(Language v);

}  // namespace tavlo::core::settings

namespace tavlo::core::json {

using namespace std::string_view_literals;

// Pairs each enumerator with the lower-case string used in JSON; the string, not the enumerator's
// position, is what is stored.
template <>
struct EnumNames<settings::CleanupMode> {
  static constexpr std::array names{std::pair{settings::CleanupMode::Raw, "raw"sv},
                                    std::pair{settings::CleanupMode::Local, "local"sv}};
};
template <>
struct EnumNames<settings::CleanupLevel> {
  static constexpr std::array names{std::pair{settings::CleanupLevel::None, "none"sv},
                                    std::pair{settings::CleanupLevel::Light, "light"sv},
                                    std::pair{settings::CleanupLevel::Medium, "medium"sv},
                                    std::pair{settings::CleanupLevel::High, "high"sv}};
};
template <>
struct EnumNames<settings::AsrModel> {
  static constexpr std::array names{std::pair{settings::AsrModel::Base, "base"sv},
                                    std::pair{settings::AsrModel::Small, "small"sv}};
};
template <>
struct EnumNames<settings::OverlayCorner> {
  // Corner names are snake_case, as in "bottom_right".
  static constexpr std::array names{std::pair{settings::OverlayCorner::BottomRight, "bottom_right"sv},
                                    std::pair{settings::OverlayCorner::TopRight, "top_right"sv}};
};
template <>
struct EnumNames<settings::Language> {
  static constexpr std::array names{std::pair{settings::Language::English, "english"sv},
                                    std::pair{settings::Language::Spanish, "spanish"sv}};
};
template <>
struct EnumNames<settings::HotkeyChoice> {
  static constexpr std::array names{std::pair{settings::HotkeyChoice::Fn, "fn"sv},
                                    std::pair{settings::HotkeyChoice::RightShift, "right_shift"sv},
                                    std::pair{settings::HotkeyChoice::LeftShift, "left_shift"sv},
                                    std::pair{settings::HotkeyChoice::LeftControl, "left_control"sv}};
};
template <>
struct EnumNames<settings::HistoryRetention> {
  static constexpr std::array names{std::pair{settings::HistoryRetention::ThirtyDays, "thirty_days"sv},
                                    std::pair{settings::HistoryRetention::ThreeMonths, "three_months"sv},
                                    std::pair{settings::HistoryRetention::OneYear, "one_year"sv},
                                    std::pair{settings::HistoryRetention::Indefinite, "indefinite"sv}};
};
template <>
struct EnumNames<settings::RecordingRetention> {
  static constexpr std::array names{std::pair{settings::RecordingRetention::ThreeHours, "three_hours"sv},
                                    std::pair{settings::RecordingRetention::OneDay, "one_day"sv},
                                    std::pair{settings::RecordingRetention::OneWeek, "one_week"sv},
                                    std::pair{settings::RecordingRetention::Indefinite, "indefinite"sv}};
};
// OpenAi is spelled "open_ai", with an underscore, in stored files.
template <>
struct EnumNames<settings::CloudProviderKind> {
  static constexpr std::array names{std::pair{settings::CloudProviderKind::Anthropic, "anthropic"sv},
                                    std::pair{settings::CloudProviderKind::OpenAi, "open_ai"sv},
                                    std::pair{settings::CloudProviderKind::Gemini, "gemini"sv}};
};

}  // namespace tavlo::core::json
