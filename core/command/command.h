// What a voice command asks for. A transcript that is a command yields one of these 26
// variants (in this order) with the words that go with it; see grammar.h.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/cleanup/transform_kind.h"

namespace tavlo::core::command {

using cleanup::TransformKind;

// What "open ..." pulls up.
namespace target {
struct Tasks {
  bool operator==(const Tasks&) const = default;
};
struct Reminders {
  bool operator==(const Reminders&) const = default;
};
struct Notes {
  bool operator==(const Notes&) const = default;
};
struct History {
  std::optional<std::string> tag;
  bool operator==(const History&) const = default;
};
struct HistorySearch {
  std::string query;
  bool operator==(const HistorySearch&) const = default;
};
}  // namespace target

using PullUpTarget =
    std::variant<target::Tasks, target::Reminders, target::Notes, target::History,
                 target::HistorySearch>;

#define TAVLO_UNIT_COMMAND(Name) \
  struct Name {                  \
    bool operator==(const Name&) const = default; \
  }

TAVLO_UNIT_COMMAND(PressEnter);
TAVLO_UNIT_COMMAND(Undo);
struct Tag {
  std::string word;
  bool operator==(const Tag&) const = default;
};
TAVLO_UNIT_COMMAND(Paste);  // re-paste the last output ("paste", "redo")
TAVLO_UNIT_COMMAND(Copy);
TAVLO_UNIT_COMMAND(AddTask);
TAVLO_UNIT_COMMAND(AddReminder);
struct PullUp {
  PullUpTarget target;
  bool operator==(const PullUp&) const = default;
};
struct SetTranscription {
  std::string value;
  bool operator==(const SetTranscription&) const = default;
};
struct SetCleanup {
  std::string value;
  bool operator==(const SetCleanup&) const = default;
};
struct Transform {
  TransformKind kind;
  bool operator==(const Transform&) const = default;
};
struct OpenApp {
  std::string name;
  bool operator==(const OpenApp&) const = default;
};
TAVLO_UNIT_COMMAND(BlankEmail);
TAVLO_UNIT_COMMAND(BlankEmailTo);
TAVLO_UNIT_COMMAND(BlankWhatsapp);
TAVLO_UNIT_COMMAND(BlankWhatsappTo);
TAVLO_UNIT_COMMAND(ShowDocument);
TAVLO_UNIT_COMMAND(FillOutTemplate);
TAVLO_UNIT_COMMAND(SearchDrive);
TAVLO_UNIT_COMMAND(SearchGoogle);
TAVLO_UNIT_COMMAND(AddToDictionary);
TAVLO_UNIT_COMMAND(AddToSnippets);
struct ClipTag {
  std::optional<std::string> tag;
  bool operator==(const ClipTag&) const = default;
};
TAVLO_UNIT_COMMAND(AddNote);
TAVLO_UNIT_COMMAND(StartRecording);  // starts or stops a long-form recording
struct CloudInstruction {
  std::string instruction;
  bool operator==(const CloudInstruction&) const = default;
};

#undef TAVLO_UNIT_COMMAND

using Command =
    std::variant<PressEnter, Undo, Tag, Paste, Copy, AddTask, AddReminder, PullUp,
                 SetTranscription, SetCleanup, Transform, OpenApp, BlankEmail, BlankEmailTo,
                 BlankWhatsapp, BlankWhatsappTo, ShowDocument, FillOutTemplate, SearchDrive,
                 SearchGoogle, AddToDictionary, AddToSnippets, ClipTag, AddNote, StartRecording,
                 CloudInstruction>;

struct CommandMatch {
  Command command;
  // The dictation before a trailing command, or the argument after a leading one.
  std::string text;
  // Set only when a command's argument ends with "kobu tag <word>".
  std::optional<std::string> tag;
  bool operator==(const CommandMatch&) const = default;
};

// A readable form for logs and tests: "PressEnter", "PullUp(History(work))",
// "Transform(email)", "OpenApp(Google Chrome)".
std::string describe(const Command& command);

}  // namespace tavlo::core::command
