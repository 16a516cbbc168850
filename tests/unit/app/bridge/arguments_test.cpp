/*
 * Tests how bridge command arguments are checked and read. check_arguments takes a spec from
 * find_command and a parsed JSON body, and returns either a value or an error text. Args then
 * reads the accepted body for a handler. The tests fix which bodies pass, that a rejection names
 * the command and the first bad key in parameter order, how a bad enumeration value is shown, and
 * how every read is recorded.
 */
#include <gtest/gtest.h>

#include "app/bridge/registry/arguments.h"

namespace tavlo::app::bridge {
namespace {

// One row of the table test: a command name, a JSON body text, whether checking must pass, and the
// key a failure must quote. An empty names_key skips the key check, as for bodies that are not
// objects.
struct Case {
  const char* command;
  const char* body;
  bool ok;
  const char* names_key;  // the key the rejection must name, when it fails
};

// The rows cover several rules. Keys must match case exactly. Integer kinds refuse floats,
// exponents, negatives, values past 64 bits, null and strings. Optional keys may be sent as null.
// Undeclared extra keys are ignored. An enumeration is given either as a variant name or as a
// one-key object whose value is null.
TEST(Arguments, CheckedInParameterOrderWithStrictKinds) {
  const Case cases[] = {
      {"set_history_tag", R"({"tsUnix": 5, "text": "a"})", true, ""},
      {"set_history_tag", R"({"tsUnix": 5, "text": "a", "tag": null})", true, ""},
      {"set_history_tag", R"({"tsUnix": 5, "text": "a", "tag": "x", "extra": [1]})", true, ""},
      {"set_history_tag", R"({"TsUnix": 5, "text": "a"})", false, "tsUnix"},   // key in another case
      {"set_history_tag", R"({"tsUnix": 5.0, "text": "a"})", false, "tsUnix"}, // a float for an id
      {"set_history_tag", R"({"tsUnix": -5, "text": "a"})", false, "tsUnix"},  // a negative id
      {"set_history_tag", R"({"tsUnix": 1e3, "text": "a"})", false, "tsUnix"},
      {"set_history_tag", R"({"tsUnix": 18446744073709551616, "text": "a"})", false, "tsUnix"},
      {"set_history_tag", R"({"tsUnix": null, "text": "a"})", false, "tsUnix"},
      {"set_history_tag", R"({"tsUnix": "5", "text": "a"})", false, "tsUnix"},
      {"set_history_tag", R"({"tsUnix": 5, "text": "a", "tag": 3})", false, "tag"},
      // The first bad key is the one reported.
      {"set_history_tag", R"({"tsUnix": "x", "text": 3})", false, "tsUnix"},
      {"set_history_tag", R"([5, "a"])", false, ""},
      {"set_history_tag", R"("raw bytes")", false, ""},
      {"get_stats", R"({"tzOffsetMinutes": -120})", true, ""},
      {"get_stats", R"({"tzOffsetMinutes": 2147483648})", false, "tzOffsetMinutes"},
      {"get_stats", R"({"tzOffsetMinutes": "60"})", false, "tzOffsetMinutes"},
      {"get_stats", R"({})", false, "tzOffsetMinutes"},
      {"resize_overlay", R"({"width": 300, "height": 80.5})", true, ""},
      {"resize_overlay", R"({"width": 300})", false, "height"},
      {"download_model", R"({"kind": "asr_small"})", true, ""},
      {"download_model", R"({"kind": {"cleanup_half": null}})", true, ""},
      {"download_model", R"({"kind": "AsrSmall"})", false, "kind"},
      {"download_model", R"({"kind": {"asr_small": 1}})", false, "kind"},
      {"set_task_recurrence", R"({"id": 1, "recurrence": null})", true, ""},
      {"set_task_recurrence", R"({"id": 1, "recurrence": "monthly"})", false, "recurrence"},
      {"add_dictionary_entry", R"({"correct": "a", "mishears": ["b", "c"]})", true, ""},
      {"add_dictionary_entry", R"({"correct": "a", "mishears": ["b", 1]})", false, "mishears"},
      {"generate_from_template", R"({"id": 1, "values": {"name": "x"}})", true, ""},
      {"generate_from_template", R"({"id": 1, "values": {"name": 2}})", false, "values"},
      {"bulk_generate_from_template", R"({"id": 1, "rows": [], "filenamePattern": "p", "destDir": "/t"})", true, ""},
      {"bulk_generate_from_template", R"({"id": 1, "rows": [], "filenamePattern": "p"})", false, "destDir"},
      {"bulk_generate_from_template", R"({"id": 1, "rows": [{"a": 1}], "filenamePattern": "p", "destDir": "/t"})", false, "rows"},
      {"get_tasks", R"({"anything": 1})", true, ""},
      {"set_settings", R"({"settings": {}})", true, ""},
      {"set_settings", R"({"settings": "x"})", false, "settings"},
  };
  for (const auto& c : cases) {
    // ASSERT_NE stops at the first unknown command name, because the spec is dereferenced just
    // below.
    const auto* cmd = find_command(c.command);
    ASSERT_NE(cmd, nullptr) << c.command;
    // The body must parse as JSON even when it is not an object, so a failure here means a broken
    // row, not a rejection.
    auto body = core::json::parse(c.body);
    ASSERT_TRUE(body) << c.body;
    auto r = check_arguments(*cmd, *body);
    EXPECT_EQ(r.has_value(), c.ok) << c.command << " " << c.body;
    if (!r) {
      // Every rejection quotes the command in backticks, for example command `set_history_tag`.
      // When a key is set, it is looked for in backticks too, for example `tsUnix`.
      EXPECT_NE(r.error().find(std::string("command `") + c.command + "`"), std::string::npos) << r.error();
      if (*c.names_key) {
        EXPECT_NE(r.error().find(std::string("`") + c.names_key + "`"), std::string::npos) << r.error();
      }
    }
  }
}

// The rows also show two further rules. A null kind counts as a missing required key, not as an
// unknown variant. Whatever the input, the message stays short.
TEST(Arguments, AnUnacceptedVariantIsShownOnlyWhenItCannotNest) {
  // The value of an enumeration argument that is no variant name: shown as sent when it is a
  // scalar or a {"name": null} object, by its type otherwise, however deep it goes.
  // As deep as a request body may nest (the transport refuses deeper ones before this).
  std::string deep;
  // Builds 120 opening and then 120 closing brackets: one empty array nested 120 deep. The hidden
  // text [[[ proves none of it is echoed back.
  for (int i = 0; i < 120; ++i) deep += '[';
  for (int i = 0; i < 120; ++i) deep += ']';
  struct Shown {
    std::string kind;
    const char* shown;  // in the message
    const char* hidden;  // never in the message
  };
  const Shown cases[] = {
      {R"("AsrSmall")", R"(unknown variant "AsrSmall", expected one of)", ""},
      {"5", "unknown variant 5, expected one of", ""},
      {"null", "missing required key kind", ""},
      {R"({"asr_tiny": null})", R"(unknown variant {"asr_tiny":null}, expected)", ""},
      {R"({"asr_small": [[1]]})", "unknown variant an object, expected", "[[1]]"},
      {"[[[1]]]", "unknown variant an array, expected", "[[[1]]]"},
      {deep, "unknown variant an array, expected", "[[["},
  };
  const auto* cmd = find_command("download_model");
  for (const auto& c : cases) {
    // Each kind is spliced in as the body's only key, so the null row reads as an absent kind.
    auto body = core::json::parse(R"({"kind": )" + c.kind + "}");
    ASSERT_TRUE(body) << c.kind.substr(0, 40);
    auto r = check_arguments(*cmd, *body);
    ASSERT_FALSE(r) << c.kind.substr(0, 40);
    EXPECT_NE(r.error().find(c.shown), std::string::npos) << r.error();
    if (*c.hidden) {
      EXPECT_EQ(r.error().find(c.hidden), std::string::npos) << r.error();
    }
    // Keeps the message bounded to fewer than 300 bytes even for the 120-deep input.
    EXPECT_LT(r.error().size(), 300u);
  }
}

// get returns a required value. optional returns empty for a key sent as null or not sent at all.
// value on an undeclared key yields null and is recorded by its name.
TEST(Arguments, HandlersReadTheCheckedValues) {
  const auto* cmd = find_command("update_contact");
  auto body = core::json::parse(R"({"oldName": "A", "newName": "B", "email": null})");
  ASSERT_TRUE(body);
  ASSERT_TRUE(check_arguments(*cmd, *body));
  Args args(*cmd, *body);
  EXPECT_EQ(args.get<std::string>("newName"), "B");
  EXPECT_FALSE(args.optional<std::string>("email"));
  EXPECT_FALSE(args.optional<std::string>("phone"));

  // Each read is noted: declared keys by their place, a missing one too; others by name.
  const std::vector<bool> read{args.was_read(0), args.was_read(1), args.was_read(2), args.was_read(3)};
  // Reading newName, email and the absent phone marked places 1 to 3. oldName at place 0 stays
  // unread until get is called on it below.
  EXPECT_EQ(read, (std::vector<bool>{false, true, true, true}));
  EXPECT_TRUE(args.undeclared_reads().empty());
  // nickname is no declared key of update_contact, so it lands in undeclared_reads rather than in
  // a place.
  EXPECT_TRUE(args.value("nickname").is_null());
  EXPECT_EQ(args.get<std::string>("oldName"), "A");
  EXPECT_TRUE(args.was_read(0));
  EXPECT_EQ(args.undeclared_reads(), std::vector<std::string>{"nickname"});
}

}  // namespace
}  // namespace tavlo::app::bridge
