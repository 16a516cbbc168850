// The typed-command window's second half: at the second Right Option press the typed text is
// matched against the command grammar, first as typed, then (when it is no snippet trigger
// either) as said after the wake word, which typed commands need not carry. A supported
// command is erased from the application with Delete keys and carried out; a snippet trigger
// is erased and replaced by its expansion; anything else stays as typed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/hotkey/session/hooks.h"
#include "core/command/command.h"
#include "app/base/event_sink.h"

namespace tavlo::app::hotkey {

// The runner the key tap calls; start-up installs it in the controller's services.
class TypedCommands final : public TypedCommandRunner {
 public:
  void run_typed_command() override;
};

namespace imp {

struct TypedCommandJob {
  std::shared_ptr<base::EventSink> app;
  core::command::Command command;
  std::string text;  // the match's text
  std::uint32_t erase_count = 0;
};

// On the key-tap thread: closes the window, takes the buffer and decides.
void run_typed_command();
// Body of the command's own thread.
void execute_typed_command(TypedCommandJob job);
// Body of the thread that replaces a typed snippet trigger.
void paste_typed_snippet(std::string typed, std::string expansion);

// How many Delete keys erase `typed` from the application: one per character that inserted
// something. Escape and the other C0 controls (except tab, CR and LF) and U+007F insert
// nothing, so they are not counted; counting them would erase what the user typed earlier.
std::uint32_t typed_erase_count(std::string_view typed);

// Whether the typed path carries out this match.
bool typed_supported(const core::command::CommandMatch& match);

}  // namespace imp
}  // namespace tavlo::app::hotkey
