// Whether any data encrypted with the data key is left in the data folder. Start-up asks
// before it makes a new key (a new key would orphan such data for good), and the reset of all
// local data asks before it deletes the key. Both questions answer "yes" whenever they cannot
// be sure.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/storage/io_error.h"

namespace tavlo::core::inventory {

using storage::IoError;

// The 12 store files of `data_folder`: canvas.json, todos.json, contacts.json, snippets.json,
// documents.json, templates.json, recordings.json, stats.json, dictionary.json,
// cloud_history.json, settings.json, usage_insights.json.
std::vector<std::filesystem::path> store_files(const std::filesystem::path& data_folder);

using NameTest = bool (*)(std::string_view file_name);

// Whether `folder` holds a payload file that may be encrypted: one that begins with the raw
// payload magic, or one whose name passes `is_payload_name` and that `index` (the folder's
// store file, read as plain JSON) does not list under items[].file_name. An index that is not
// readable text or not JSON lists nothing we can trust, so it answers true. A missing folder
// is false; a folder or entry that cannot be read is an error.
Result<bool, IoError> dir_has_encrypted_files(const std::filesystem::path& folder,
                                              const std::filesystem::path& index, NameTest is_payload_name);

// A store file that begins with the store magic, then the documents, templates and recordings
// folders by dir_has_encrypted_files; the first error is returned as it is.
Result<bool, IoError> encrypted_data_exists(const std::filesystem::path& data_folder);

}  // namespace tavlo::core::inventory
