/*
 * Reads and writes the user's settings and holds the small mappings around them. load and save
 * hand the record to the storage store helpers under the "settings" label, with defaults() as the
 * fallback on load. from_json requires the two cleanup keys and takes every other missing key from
 * a default-constructed Settings; to_json writes all 22 keys back. language_from_locale_str, the
 * max_age_secs overloads and the debug_name overloads map enums and locale text to languages,
 * seconds and printable names.
 */
#include "core/settings/settings.h"

#include "core/storage/store_file.h"
#include "core/text/ascii.h"

namespace tavlo::core::settings {

// These two give the defaults that both the member initializers and from_json use.
std::string default_accent_color() { return "magenta"; }
std::string default_background_mode() { return "dark"; }

// defaults() is the value given back when the file cannot be loaded.
Settings Settings::load(const std::filesystem::path& path) {
  return storage::load_store<Settings>(path, kSettingsLabel, defaults());
}

storage::IoStatus Settings::save(const std::filesystem::path& path) const {
  return storage::save_store(path, kSettingsLabel, *this);
}

// d holds every default, so a key missing from the file takes the same value a new Settings would
// have.
Settings Settings::from_json(const json::ObjectReader& r) {
  const Settings d;
  Settings s;
  // The two cleanup keys are read with required<>, so they get no default from d.
  s.cleanup_mode = r.required<CleanupMode>("cleanup_mode");
  s.cleanup_level = r.required<CleanupLevel>("cleanup_level");
  s.asr_model = r.defaulted("asr_model", d.asr_model);
  s.display_name = r.defaulted("display_name", d.display_name);
  s.email_greeting = r.defaulted("email_greeting", d.email_greeting);
  s.email_sign_off = r.defaulted("email_sign_off", d.email_sign_off);
  s.email_signature = r.defaulted("email_signature", d.email_signature);
  s.accent_color = r.defaulted("accent_color", default_accent_color());
  s.background_mode = r.defaulted("background_mode", default_background_mode());
  s.overlay_corner = r.defaulted("overlay_corner", d.overlay_corner);
  // language alone takes null as missing.
  s.language = r.optional<Language>("language").value_or(d.language);
  s.hotkey = r.defaulted("hotkey", d.hotkey);
  s.history_retention = r.defaulted("history_retention", d.history_retention);
  s.cloud_history_retention = r.defaulted("cloud_history_retention", d.cloud_history_retention);
  s.recording_retention = r.defaulted("recording_retention", d.recording_retention);
  s.crash_reporting_enabled = r.defaulted("crash_reporting_enabled", d.crash_reporting_enabled);
  s.usage_insights_enabled = r.defaulted("usage_insights_enabled", d.usage_insights_enabled);
  s.cloud_provider = r.defaulted("cloud_provider", d.cloud_provider);
  s.cloud_model = r.defaulted("cloud_model", d.cloud_model);
  s.language_chosen = r.defaulted("language_chosen", d.language_chosen);
  s.onboarding_completed = r.defaulted("onboarding_completed", d.onboarding_completed);
  s.recording_transcription_enabled =
      r.defaulted("recording_transcription_enabled", d.recording_transcription_enabled);
  return s;
}

// Enum members go through json::to_json, which writes the strings of the EnumNames tables in
// settings.h; strings and bools are assigned directly.
json::Json Settings::to_json() const {
  json::Json j = json::Json::object();
  j["cleanup_mode"] = json::to_json(cleanup_mode);
  j["cleanup_level"] = json::to_json(cleanup_level);
  j["asr_model"] = json::to_json(asr_model);
  j["display_name"] = display_name;
  j["email_greeting"] = email_greeting;
  j["email_sign_off"] = email_sign_off;
  j["email_signature"] = email_signature;
  j["accent_color"] = accent_color;
  j["background_mode"] = background_mode;
  j["overlay_corner"] = json::to_json(overlay_corner);
  j["language"] = json::to_json(language);
  j["hotkey"] = json::to_json(hotkey);
  j["history_retention"] = json::to_json(history_retention);
  j["cloud_history_retention"] = json::to_json(cloud_history_retention);
  j["recording_retention"] = json::to_json(recording_retention);
  j["crash_reporting_enabled"] = crash_reporting_enabled;
  j["usage_insights_enabled"] = usage_insights_enabled;
  j["cloud_provider"] = json::to_json(cloud_provider);
  j["cloud_model"] = cloud_model;
  j["language_chosen"] = language_chosen;
  j["onboarding_completed"] = onboarding_completed;
  j["recording_transcription_enabled"] = recording_transcription_enabled;
  return j;
}

// "es_MX" cuts at "_" to "es" and gives Spanish, as does "ES"; "est", "en-US" or "" give English;
// with no separator the whole text is the prefix.
Language language_from_locale_str(std::string_view locale) {
  const auto cut = locale.find_first_of("_-");
  const auto prefix = locale.substr(0, cut);
  return text::eq_ignore_ascii_case(prefix, "es") ? Language::Spanish : Language::English;
}

// 30 × 86'400 = 2'592'000, 90 × 86'400 = 7'776'000, 365 × 86'400 = 31'536'000.
std::optional<std::uint64_t> max_age_secs(HistoryRetention r) {
  switch (r) {
    case HistoryRetention::ThirtyDays: return 2'592'000;
    case HistoryRetention::ThreeMonths: return 7'776'000;
    case HistoryRetention::OneYear: return 31'536'000;
    case HistoryRetention::Indefinite: return std::nullopt;
  }
  // Reached only for a value outside the four enumerators.
  return std::nullopt;
}

// 3 × 3'600 = 10'800, one day 86'400, 7 × 86'400 = 604'800.
std::optional<std::uint64_t> max_age_secs(RecordingRetention r) {
  switch (r) {
    case RecordingRetention::ThreeHours: return 10'800;
    case RecordingRetention::OneDay: return 86'400;
    case RecordingRetention::OneWeek: return 604'800;
    case RecordingRetention::Indefinite: return std::nullopt;
  }
  return std::nullopt;
}

// Any value other than Raw prints "Local".
std::string_view debug_name(CleanupMode v) { return v == CleanupMode::Raw ? "Raw" : "Local"; }

std::string_view debug_name(CleanupLevel v) {
  switch (v) {
    case CleanupLevel::None: return "None";
    case CleanupLevel::Light: return "Light";
    case CleanupLevel::Medium: return "Medium";
    case CleanupLevel::High: return "High";
  }
  // An out-of-range value prints as an empty name.
  return {};
}

// Any value other than English prints "Spanish".
std::string_view debug_name(Language v) { return v == Language::English ? "English" : "Spanish"; }

}  // namespace tavlo::core::settings
