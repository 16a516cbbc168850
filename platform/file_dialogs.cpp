/*
 * Gives each dialog kind the name the log uses for it.
 */
#include "platform/file_dialogs.h"

namespace tavlo::platform {

std::string_view dialog_kind_name(DialogRequest::Kind kind) {
  switch (kind) {
    case DialogRequest::Kind::OpenFile: return "open file";
    case DialogRequest::Kind::SaveFile: return "save file";
    case DialogRequest::Kind::ChooseFolder: return "choose folder";
  }
  // Reached only for a value that matches none of the three kinds.
  return "file";
}

}  // namespace tavlo::platform
