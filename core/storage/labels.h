// The files of the user data folder and the labels that bind each one to its store: a
// file's label is its container's associated data, its key in the lock set and its key in the
// storage-issue set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::core::storage {

struct StoreFile {
  std::string_view file_name;
  std::string_view label;
};

inline constexpr std::array<StoreFile, 12> kStoreFiles{{
    {"settings.json", "settings"},
    {"todos.json", "tasks"},
    {"canvas.json", "notes"},
    {"contacts.json", "contacts"},
    {"stats.json", "stats"},
    {"dictionary.json", "dictionary"},
    {"snippets.json", "snippets"},
    {"documents.json", "documents"},
    {"templates.json", "templates"},
    {"recordings.json", "recordings"},
    {"cloud_history.json", "cloud_history"},
    {"usage_insights.json", "usage_insights"},
}};

// Folders of the payload files, beside the store files.
inline constexpr std::array<std::string_view, 3> kPayloadFolders{"recordings", "documents",
                                                                 "templates"};

// "recording/" and the file name without any trailing ".wav": recording-5.wav.wav gives
// recording/recording-5.
inline std::string recording_label(std::string_view file_name) {
  constexpr std::string_view kWav = ".wav";
  while (file_name.size() >= kWav.size() && file_name.substr(file_name.size() - kWav.size()) == kWav)
    file_name.remove_suffix(kWav.size());
  return "recording/" + std::string(file_name);
}
inline std::string document_label(std::uint64_t id) { return "document/" + std::to_string(id); }
inline std::string template_label(std::uint64_t id) { return "template/" + std::to_string(id); }

}  // namespace tavlo::core::storage
