// FileDialogs: the desktop's own dialogs for picking a file to read, a place to write a file,
// or a folder.
//
// Each call blocks its caller until the user has answered, so it is made only from a pool
// thread, never from the main thread (where the dialog itself runs). The answer is a local
// path, or nothing when the user cancelled or chose a location that is not a local file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::platform {

// Files the dialog offers: a name shown to the user and the extensions (without the dot,
// matched without regard to case).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;

  bool operator==(const FileFilter&) const = default;
};

struct DialogRequest {
  enum class Kind { OpenFile, SaveFile, ChooseFolder };
  Kind kind = Kind::OpenFile;
  // Empty: the desktop's default title for the kind.
  std::string title;
  // No filter: every file.
  std::vector<FileFilter> filters;
  // The name a save dialog proposes; ignored by the other kinds. A save dialog opens in the
  // user's home folder, never in the process's working folder, which means nothing to the user.
  std::string default_name;
  // The application window that asks, which the dialog belongs to: the main window for its
  // pages, the overlay for its cards. The dialog stands above either, the always-on-top
  // overlay included, and takes the focus.
  enum class Parent { MainWindow, Overlay };
  Parent parent = Parent::MainWindow;

  bool operator==(const DialogRequest&) const = default;
};

// "open file", "save file", "choose folder": how the log names a dialog.
std::string_view dialog_kind_name(DialogRequest::Kind kind);

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  virtual std::optional<std::filesystem::path> ask(const DialogRequest& request) = 0;
};

}  // namespace tavlo::platform
