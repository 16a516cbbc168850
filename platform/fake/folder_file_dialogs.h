// File dialogs answered from a folder, for the test build's headless application, where no
// window can show a dialog: a browser test writes the answers before it clicks. Each request
// is appended as one JSON line to <folder>/requests.jsonl ({kind, title, default_name,
// filters}); its answer is the first line of <folder>/answers, which is taken off the file. An
// empty line, or no line at all, answers as cancelled.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/file_dialogs.h"

namespace tavlo::platform::fake {

class FolderFileDialogs final : public FileDialogs {
 public:
  explicit FolderFileDialogs(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::optional<std::filesystem::path> ask(const DialogRequest& request) override;

 private:
  std::mutex mu_;
  std::filesystem::path folder_;
};

// The dialogs that TAVLO_TEST_DIALOG_FOLDER names, or none when it is not set.
std::shared_ptr<FileDialogs> folder_dialogs_from_environment();

}  // namespace tavlo::platform::fake
