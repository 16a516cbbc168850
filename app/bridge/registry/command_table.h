// The wire protocol between the web front end and the core: every command name, the
// camelCase keys it reads with their types (in the order the handler reads them), whether it
// runs on the main executor or as an asynchronous task, and the subsystem that owns its work.
// The rows live in commands.def, which the front end's generated command types come from too.
#pragma once

#include <string_view>
#include <vector>

namespace tavlo::app::bridge {

enum class Kind { Sync, Async };

enum class Arg {
  Text,
  U64,
  I32,
  U32,
  Usize,
  F64,
  Bool,
  TextList,     // list of text
  TextMap,      // map text to text
  TextMapList,  // list of maps text to text
  Object,       // a record read by its handler (Settings)
  ModelKind,
  Language,
  Provider,
  Recurrence,
  CloudAskChoice,
};

struct ArgDecl {
  std::string_view key;
  Arg type;
  bool optional;  // a missing key or null means none
};

struct CommandSpec {
  std::string_view name;
  Kind kind;
  int subsystem;  // the owner of the command's work, 3 to 9
  std::vector<ArgDecl> args;
};

const std::vector<CommandSpec>& command_table();

// Exact, byte-for-byte match: no case folding, trimming or prefixes.
const CommandSpec* find_command(std::string_view name);

std::string_view subsystem_name(int subsystem);

// The accepted names of an enumeration argument; empty for other argument types.
const std::vector<std::string_view>& enum_names(Arg type);

}  // namespace tavlo::app::bridge
