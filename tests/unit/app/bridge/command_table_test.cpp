/*
 * Tests the static command table. command_table lists every command spec with its name, its kind
 * and its ordered argument specs. find_command matches a name exactly and returns a pointer into
 * that table, or null.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/bridge/registry/command_table.h"

namespace tavlo::app::bridge {
namespace {

// Pins the table at 128 commands, 14 of them async. Names are unique and 8 to 36 characters long,
// and argument keys are unique within each command. Adding or removing a command means updating
// these counts and the async list.
TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 128u);
  std::set<std::string_view> names;
  int async = 0;
  for (const auto& c : table) {
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
    EXPECT_GE(c.name.size(), 8u) << c.name;
    EXPECT_LE(c.name.size(), 36u) << c.name;
    if (c.kind == Kind::Async) ++async;
    std::set<std::string_view> keys;
    for (const auto& a : c.args) EXPECT_TRUE(keys.insert(a.key).second) << c.name << " key " << a.key;
  }
  EXPECT_EQ(async, 14);
  const std::set<std::string_view> expected_async = {
      "add_document", "add_template", "generate_from_template", "import_bulk_csv",
      "pick_bulk_output_folder", "bulk_generate_from_template", "export_recording", "run_cloud_action",
      "retry_cloud_action", "retry_cloud_instruction", "resolve_cloud_ask", "send_cloud_quick_entry",
      "pick_cloud_quick_entry_file", "capture_cloud_quick_entry_screenshot"};
  for (auto n : expected_async) {
    const auto* c = find_command(n);
    ASSERT_NE(c, nullptr) << n;
    EXPECT_EQ(c->kind, Kind::Async) << n;
  }
}

TEST(CommandTable, MatchesNamesExactlyAndNothingElse) {
  for (const auto& c : command_table()) {
    const std::string name(c.name);
    // find_command hands back the table's own entry, so the pointer compares equal to the row's
    // address.
    EXPECT_EQ(find_command(name), &c);
    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    // Near misses of each name: the first letter in upper case, padding on either side, one
    // character short or extra, a trailing newline, and a middle character replaced by a hyphen.
    // None of them may match.
    const std::string mutations[] = {
        upper, " " + name, name + " ", name.substr(0, name.size() - 1), name + "s", name + "\n",
        std::string(name).replace(name.size() / 2, 1, "-"),
    };
    for (const auto& m : mutations) EXPECT_EQ(find_command(m), nullptr) << "accepted '" << m << "'";
  }
  EXPECT_EQ(find_command(""), nullptr);
}

// Argument order matters. Rejections name the first bad key in this order, and Args records reads
// by index. These rows therefore fix both each key's position and whether it is optional.
TEST(CommandTable, ArgumentKeysOfSomeCommands) {
  struct Row {
    std::string_view name;
    std::vector<std::pair<std::string_view, bool>> keys;  // key, optional
  };
  const Row rows[] = {
      {"set_history_tag", {{"tsUnix", false}, {"text", false}, {"tag", true}}},
      {"bulk_generate_from_template", {{"id", false}, {"rows", false}, {"filenamePattern", false}, {"destDir", false}}},
      {"update_contact", {{"oldName", false}, {"newName", false}, {"email", true}, {"phone", true}}},
      {"get_monthly_stats", {{"year", false}, {"month", false}, {"tzOffsetMinutes", false}}},
      {"restart_app", {{"languageOverride", true}}},
      {"export_recording", {{"id", false}}},
      {"get_tasks", {}},
  };
  for (const auto& r : rows) {
    const auto* c = find_command(r.name);
    ASSERT_NE(c, nullptr) << r.name;
    ASSERT_EQ(c->args.size(), r.keys.size()) << r.name;
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
      EXPECT_EQ(c->args[i].key, r.keys[i].first) << r.name;
      EXPECT_EQ(c->args[i].optional, r.keys[i].second) << r.name << " " << r.keys[i].first;
    }
  }
}

}  // namespace
}  // namespace tavlo::app::bridge
