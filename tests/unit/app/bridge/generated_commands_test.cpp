// The front end's generated command types against the core's own table: both are made from
// commands.def, the C++ side by the preprocessor and the TypeScript side by
// cmake/commands_ts.cmake, so this holds the generator to what the compiler read.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/bridge/registry/command_table.h"

namespace tavlo::app::bridge {
namespace {

struct GeneratedArg {
  std::string key;
  std::string kind;  // the list's argument kind, "U64", "Language", ...
  bool optional = false;
  std::string type;  // its TypeScript type in the argument object
};

struct Generated {
  std::vector<std::string> order;                            // the runtime table's commands
  std::map<std::string, std::vector<GeneratedArg>> commands;
  std::map<std::string, std::vector<std::string>> unions;    // export type Language = "a" | "b"
  std::vector<std::string> typed;                            // the argument objects' commands
};

Generated read_generated() {
  std::ifstream in(TAVLO_COMMANDS_TS);
  Generated g;
  const std::regex union_line(R"re(^export type (\w+) = ("[a-z_]+"(?: \| "[a-z_]+")*);$)re");
  const std::regex quoted(R"re("([a-z_]+)")re");
  const std::regex table_line(R"re(^  ([a-z_]+): \[(.*)\],$)re");
  const std::regex table_arg(R"re(\{ key: "(\w+)", type: "(\w+)", optional: (true|false) \})re");
  const std::regex typed_line(R"re(^  ([a-z_]+): (?:Record<never, never>|\{ (.*) \});$)re");
  const std::regex field(R"re((\w+): ([^;]+))re");
  bool in_interface = false;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("export interface CommandArgs")) in_interface = true;
    if (std::regex_match(line, m, union_line)) {
      const std::string values = m[2];
      auto& names = g.unions[m[1]];
      for (std::sregex_iterator it(values.begin(), values.end(), quoted), end; it != end; ++it)
        names.push_back((*it)[1]);
    } else if (!in_interface && std::regex_match(line, m, table_line)) {
      g.order.push_back(m[1]);
      const std::string args = m[2];
      auto& out = g.commands[m[1]];
      for (std::sregex_iterator it(args.begin(), args.end(), table_arg), end; it != end; ++it)
        out.push_back({(*it)[1], (*it)[2], (*it)[3] == "true", ""});
    } else if (in_interface && std::regex_match(line, m, typed_line)) {
      g.typed.push_back(m[1]);
      const std::string fields = m[2];
      auto& out = g.commands[m[1]];
      std::size_t i = 0;
      for (std::sregex_iterator it(fields.begin(), fields.end(), field), end; it != end; ++it, ++i) {
        if (i >= out.size() || out[i].key != (*it)[1]) {
          ADD_FAILURE() << m[1] << ": the argument object's key " << (*it)[1] << " is not the table's";
          break;
        }
        out[i].type = (*it)[2];
      }
    }
  }
  return g;
}

TEST(GeneratedCommands, AreTheCoresTableInItsOrder) {
  const Generated g = read_generated();
  ASSERT_FALSE(g.order.empty()) << "no generated commands at " << TAVLO_COMMANDS_TS;
  const auto& table = command_table();
  ASSERT_EQ(g.order.size(), table.size());
  EXPECT_EQ(g.typed, g.order) << "the argument objects list other commands than the table";
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CommandSpec& c = table[i];
    ASSERT_EQ(g.order[i], c.name) << "row " << i;
    const auto& args = g.commands.at(g.order[i]);
    ASSERT_EQ(args.size(), c.args.size()) << c.name;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const auto& a = args[k];
      const auto& decl = c.args[k];
      const std::string where = std::string(c.name) + " " + a.key;
      EXPECT_EQ(a.key, decl.key) << where;
      EXPECT_EQ(a.optional, decl.optional) << where;
      ASSERT_FALSE(a.type.empty()) << where << " is missing from its argument object";
      // An optional key is sent as null when it has no value; a required one never is.
      EXPECT_EQ(a.type.ends_with(" | null"), decl.optional) << where << ": " << a.type;
      // An enumeration's TypeScript type is the union of exactly the names the core accepts.
      const auto& names = enum_names(decl.type);
      const auto u = g.unions.find(a.kind);
      if (names.empty()) {
        EXPECT_EQ(u, g.unions.end()) << where << " is no enumeration in the core";
        continue;
      }
      ASSERT_NE(u, g.unions.end()) << where << " is an enumeration in the core";
      EXPECT_EQ(u->second, std::vector<std::string>(names.begin(), names.end())) << where;
      EXPECT_EQ(a.type, decl.optional ? a.kind + " | null" : a.kind) << where;
    }
  }
}

}  // namespace
}  // namespace tavlo::app::bridge
