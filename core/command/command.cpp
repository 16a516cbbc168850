/*
 * Builds the readable form of a command: the name of its variant alternative, followed in
 * parentheses by the text it carries, if it carries any. A pull-up nests its target's name one
 * level deeper, with the history tag or search query in a further pair of parentheses.
 */
#include "core/command/command.h"

#include <array>
#include <string_view>

namespace tavlo::core::command {

std::string describe(const Command& command) {
  // The names must follow the order of the Command alternatives, because command.index() selects
  // the entry.
  static constexpr std::array<std::string_view, std::variant_size_v<Command>> kNames = {
      "PressEnter",      "Undo",           "Tag",           "Paste",          "Copy",
      "AddTask",         "AddReminder",    "PullUp",        "SetTranscription", "SetCleanup",
      "Transform",       "OpenApp",        "BlankEmail",    "BlankEmailTo",   "BlankWhatsapp",
      "BlankWhatsappTo", "ShowDocument",   "FillOutTemplate", "SearchDrive",  "SearchGoogle",
      "AddToDictionary", "AddToSnippets",  "ClipTag",       "AddNote",        "StartRecording",
      "CloudInstruction"};
  std::string out(kNames[command.index()]);
  auto wrap = [&out](std::string_view inner) {
    out += '(';
    out += inner;
    out += ')';
  };
  if (const auto* t = std::get_if<Tag>(&command)) wrap(t->word);
  if (const auto* s = std::get_if<SetTranscription>(&command)) wrap(s->value);
  if (const auto* s = std::get_if<SetCleanup>(&command)) wrap(s->value);
  if (const auto* t = std::get_if<Transform>(&command)) wrap(json::enum_name(t->kind));
  if (const auto* o = std::get_if<OpenApp>(&command)) wrap(o->name);
  if (const auto* c = std::get_if<CloudInstruction>(&command)) wrap(c->instruction);
  // A ClipTag without a tag prints as a bare "ClipTag".
  if (const auto* c = std::get_if<ClipTag>(&command); c && c->tag) wrap(*c->tag);
  if (const auto* p = std::get_if<PullUp>(&command)) {
    // Indexed by p->target.index(), so these names must follow the order of PullUpTarget. Example:
    // a History target tagged "work" gives "PullUp(History(work))", and an untagged one gives
    // "PullUp(History)".
    static constexpr std::string_view kTargets[] = {"Tasks", "Reminders", "Notes", "History",
                                                    "HistorySearch"};
    std::string inner(kTargets[p->target.index()]);
    if (const auto* h = std::get_if<target::History>(&p->target); h && h->tag)
      inner += "(" + *h->tag + ")";
    if (const auto* h = std::get_if<target::HistorySearch>(&p->target))
      inner += "(" + h->query + ")";
    wrap(inner);
  }
  return out;
}

}  // namespace tavlo::core::command
