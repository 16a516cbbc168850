#include "app/bridge/registry/command_table.h"

#include <unordered_map>

// The rows and the enumerations' names come from commands.def, the list the front end's
// command types are made from too.

namespace tavlo::app::bridge {

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
// A presence is a word in the list, so a row reads as what it means; a misspelt one does not
// compile.
#define TAVLO_PRESENCE_required false
#define TAVLO_PRESENCE_optional true
#define TAVLO_ARG(key, type, presence) ArgDecl{key, Arg::type, TAVLO_PRESENCE_##presence}
#define TAVLO_COMMAND(name, kind, subsystem, ...) CommandSpec{name, Kind::kind, subsystem, {__VA_ARGS__}},
#define TAVLO_ENUM(type, ...)
#include "app/bridge/registry/commands.def"
#undef TAVLO_ENUM
#undef TAVLO_COMMAND
#undef TAVLO_ARG
#undef TAVLO_PRESENCE_optional
#undef TAVLO_PRESENCE_required
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandSpec*> m;
    for (const auto& c : command_table()) m.emplace(c.name, &c);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::string_view subsystem_name(int subsystem) {
  switch (subsystem) {
    case 3: return "audio, speech recognition and local models";
    case 4: return "dictation controller";
    case 5: return "application shell";
    case 6: return "voice actions and overlay cards";
    case 7: return "hub content and recordings";
    case 8: return "templates and documents";
    case 9: return "cloud assistant";
    default: return "unknown";
  }
}

const std::vector<std::string_view>& enum_names(Arg type) {
  static const std::vector<std::string_view> none;
  switch (type) {
#define TAVLO_COMMAND(name, kind, subsystem, ...)
#define TAVLO_ENUM(type, ...)                                         \
  case Arg::type: {                                                   \
    static const std::vector<std::string_view> names = {__VA_ARGS__}; \
    return names;                                                     \
  }
#include "app/bridge/registry/commands.def"
#undef TAVLO_ENUM
#undef TAVLO_COMMAND
    default: return none;
  }
}

}  // namespace tavlo::app::bridge
