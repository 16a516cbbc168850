/*
 * Exercises the JSON layer: the strict reader that fills structs through ObjectReader, the
 * parser's depth limit, the pretty and compact writers, and the object type that keeps insertion
 * order. Record and Inner show the three field modes. required fails when a key is absent or null,
 * defaulted fills in a default when the key is absent but rejects null, and optional maps both
 * absent and null to nullopt. Enumerations go through the EnumNames specialisation, which supplies
 * the names that are read and written. The parser's rules against duplicate keys, trailing text
 * and bad encodings also apply to read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "core/json/reader.h"

namespace tavlo::core::json {
namespace {

enum class Color { Red, DarkBlue };

}  // namespace

// The specialisation has to sit in the json namespace, outside the anonymous one, because a
// template is specialised in the namespace of its primary declaration. The listed spellings are
// matched exactly and are also what to_json writes, so DarkBlue reads and writes as dark_blue.
template <>
struct EnumNames<Color> {
  static constexpr std::array<std::pair<Color, std::string_view>, 2> names{
      {{Color::Red, "Red"}, {Color::DarkBlue, "dark_blue"}}};
};

namespace {

struct Inner {
  std::int32_t n = 0;
  // n is read as a 32-bit signed integer, so 2147483648 is out of range and the whole read fails.
  static Inner from_json(const ObjectReader& r) { return {r.required<std::int32_t>("n")}; }
};

struct Record {
  std::uint64_t id = 0;
  std::string text;
  bool done = false;
  std::optional<std::uint64_t> due_ts;
  Color color = Color::Red;
  std::vector<std::string> tags;
  double score = 0;
  std::optional<Inner> inner;

  static Record from_json(const ObjectReader& r) {
    Record out;
    out.id = r.required<std::uint64_t>("id");
    out.text = r.required<std::string>("text");
    out.done = r.defaulted<bool>("done", false);
    out.due_ts = r.optional<std::uint64_t>("due_ts");
    out.color = r.defaulted<Color>("color", Color::Red);
    out.tags = r.defaulted<std::vector<std::string>>("tags", {});
    out.score = r.defaulted<double>("score", 0.0);
    // A failure inside inner is reported with its path, as ErrorNamesTheField shows with inner.n.
    out.inner = r.optional<Inner>("inner");
    return out;
  }
};

// One row of the reader table: a name for the failure message, the JSON text, and whether read
// must succeed.
struct Case {
  const char* name;
  const char* input;
  bool ok;
};

TEST(JsonReader, AcceptsAndRejectsAsTheStrictRulesSay) {
  // Integers must be plain digits within the target type. Strings, fractions, exponents, a minus
  // sign and values past 18446744073709551615 all fail, while an integer is accepted where a
  // double is wanted. The input must be one object, in valid UTF-8, with nothing after it but
  // white space, and with no byte-order mark or comments.
  const Case cases[] = {
      {"minimal", R"({"id": 1, "text": "a"})", true},
      {"all fields", R"({"id":2,"text":"b","done":true,"due_ts":5,"color":"dark_blue","tags":["x"],"score":1.5,"inner":{"n":-3}})", true},
      {"unknown key ignored", R"({"id": 1, "text": "a", "extra": [1, {"z": 2}]})", true},
      {"optional null is absent", R"({"id": 1, "text": "a", "due_ts": null, "inner": null})", true},
      {"enum as one-key object with null", R"({"id": 1, "text": "a", "color": {"dark_blue": null}})", true},
      {"integer where float expected", R"({"id": 1, "text": "a", "score": 3})", true},
      {"trailing white space", "{\"id\": 1, \"text\": \"a\"} \n\t", true},
      {"u64 max exact", R"({"id": 18446744073709551615, "text": "a"})", true},
      {"missing required", R"({"text": "a"})", false},
      {"duplicate key", R"({"id": 1, "id": 2, "text": "a"})", false},
      {"duplicate key nested", R"({"id": 1, "text": "a", "extra": {"k": 1, "k": 1}})", false},
      {"duplicate key in array object", R"({"id": 1, "text": "a", "extra": [{"k": 1, "k": 2}]})", false},
      {"trailing text", R"({"id": 1, "text": "a"} x)", false},
      {"second value", R"({"id": 1, "text": "a"} {})", false},
      {"string for id", R"({"id": "1", "text": "a"})", false},
      {"fraction for id", R"({"id": 1.0, "text": "a"})", false},
      {"exponent for id", R"({"id": 1e2, "text": "a"})", false},
      {"negative id", R"({"id": -1, "text": "a"})", false},
      {"id beyond u64", R"({"id": 18446744073709551616, "text": "a"})", false},
      {"i32 out of range", R"({"id": 1, "text": "a", "inner": {"n": 2147483648}})", false},
      {"null for defaulted non-optional", R"({"id": 1, "text": "a", "done": null})", false},
      {"null for required", R"({"id": null, "text": "a"})", false},
      {"number for bool", R"({"id": 1, "text": "a", "done": 1})", false},
      {"unknown enum variant", R"({"id": 1, "text": "a", "color": "Green"})", false},
      {"enum object with value", R"({"id": 1, "text": "a", "color": {"Red": 1}})", false},
      {"enum object with two keys", R"({"id": 1, "text": "a", "color": {"Red": null, "dark_blue": null}})", false},
      {"wrong element type", R"({"id": 1, "text": "a", "tags": [1]})", false},
      {"not an object", R"([1, 2])", false},
      {"empty input", "", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\": 1, \"text\": \"a\"}", false},
      {"comment", R"({"id": 1, /* c */ "text": "a"})", false},
      {"invalid utf-8", "{\"id\": 1, \"text\": \"\xff\"}", false},
  };
  for (const auto& c : cases) {
    auto r = read<Record>(c.input);
    // The error text is added on failure so that the refusing rule can be seen.
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error());
  }
}

// Untrusted bodies may nest without bound; the writers and copies recurse once per level, so
// the parser refuses what they could not handle (a million levels overflowed the stack there).
TEST(JsonParser, RefusesNestingDeeperThanTheLimit) {
  // Gives depth opening brackets followed by as many closing ones, so depth 2 gives [[]].
  const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Each level is an object with the key k, and the innermost holds null, so depth 2 gives
  // {"k":{"k":null}}.
  const auto objects = [](std::size_t depth) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += "{\"k\":";
    return out + "null" + std::string(depth, '}');
  };
  // Even levels are objects and odd levels are arrays. Closers are prepended so that they come out
  // in reverse order, so depth 2 gives {"k":[1]}.
  const auto mixed = [](std::size_t depth) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
      open += i % 2 ? "[" : "{\"k\":";
      close.insert(0, i % 2 ? "]" : "}");
    }
    return open + "1" + close;
  };
  // Each shape parses at exactly kMaxDepth levels and fails one level further. The sibling row
  // reaches kMaxDepth along each of its two paths, and the paths do not add up.
  const struct {
    const char* name;
    std::string input;
    bool ok;
  } cases[] = {
      {"arrays at the limit", arrays(kMaxDepth), true},
      {"objects at the limit", objects(kMaxDepth), true},
      {"mixed at the limit", mixed(kMaxDepth), true},
      {"arrays one past", arrays(kMaxDepth + 1), false},
      {"objects one past", objects(kMaxDepth + 1), false},
      {"mixed one past", mixed(kMaxDepth + 1), false},
      {"a million arrays", arrays(1'000'000), false},
      {"a million objects", objects(1'000'000), false},
      // The depth is counted along each path, not over the document.
      {"siblings at the limit", "[" + arrays(kMaxDepth - 1) + "," + arrays(kMaxDepth - 1) + "]", true},
  };
  for (const auto& c : cases) {
    auto r = parse(c.input);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error());
    if (!r) {
      // Every refusal here, even a million levels deep, must report the same text naming 128, so
      // the table holds only while kMaxDepth is 128.
      EXPECT_NE(r.error().find("nested more than 128 levels deep"), std::string::npos) << c.name;
    }
  }
}

TEST(JsonReader, ReadsValuesExactly) {
  auto r = read<Record>(
      R"({"id": 18446744073709551615, "text": "ñ\u00e9", "color": {"dark_blue": null}, "due_ts": 9007199254740993, "inner": {"n": -7}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, std::numeric_limits<std::uint64_t>::max());
  // An exact match shows that the integer did not pass through a double.
  EXPECT_EQ(r->due_ts, 9007199254740993ULL);  // not representable as a double
  EXPECT_EQ(r->text, "ñé");
  EXPECT_EQ(r->color, Color::DarkBlue);
  ASSERT_TRUE(r->inner);
  EXPECT_EQ(r->inner->n, -7);
  // done was absent from the input, so its default of false applies.
  EXPECT_FALSE(r->done);
}

TEST(JsonReader, UnknownVariantListsTheNames) {
  auto r = read<Record>(R"({"id": 1, "text": "a", "color": "Green"})");
  ASSERT_FALSE(r);
  // The message quotes the bad value and then every accepted spelling, in table order.
  EXPECT_NE(r.error().find(R"(unknown variant "Green", expected one of "Red", "dark_blue")"), std::string::npos)
      << r.error();
}

TEST(JsonReader, ErrorNamesTheField) {
  auto r = read<Record>(R"({"id": 1, "text": "a", "inner": {"n": "x"}})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("inner.n"), std::string::npos) << r.error();
}

// Text nested `depth` levels deep: arrays, objects, or the two in turn, with a value inside.
std::string nested(std::size_t depth, const char* kind) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    // kind is judged by its first letter only: a for arrays, m for the mixed form starting with an
    // array, and anything else for objects.
    const bool array = kind[0] == 'a' || (kind[0] == 'm' && i % 2 == 0);
    open += array ? "[" : "{\"k\":";
    close += array ? ']' : '}';
  }
  // close is built from the outside in, so it is reversed before use. For example, nested(2,
  // "mixed") gives [{"k":1}].
  return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST(JsonParser, BoundedDepthStopsAtTheFirstLevelTooDeep) {
  struct DepthCase {
    std::size_t depth;
    const char* kind;
    bool ok;
  };
  const DepthCase cases[] = {
      {8, "arrays", true},    {8, "objects", true},    {8, "mixed", true},
      {9, "arrays", false},   {9, "objects", false},   {9, "mixed", false},
      // Far too deep for the call stack of anything that walks a value: never built at all.
      {200000, "arrays", false}, {200000, "objects", false}, {200000, "mixed", false},
  };
  for (const auto& c : cases) {
    const std::string text = nested(c.depth, c.kind);
    // An explicit limit of 8 replaces kMaxDepth, so 8 levels pass and 9 fail for every shape, as
    // does 200000.
    auto r = parse(text, 8);
    EXPECT_EQ(r.has_value(), c.ok) << c.depth << " " << c.kind << (r ? "" : ": " + r.error());
  }
  // Siblings do not add up: depth is nesting, not count.
  EXPECT_TRUE(parse("[[[1]], [[2]], {\"a\": [3]}]", 3));
  // The other strict rules still hold.
  EXPECT_FALSE(parse(R"({"a": 1, "a": 2})", 8));
  EXPECT_FALSE(parse("[1] x", 8));
}

TEST(JsonParser, AGenerousBoundStillParsesDeepTextWithoutRecursion) {
  // The parser keeps its nesting off the call stack, and a deep value is destroyed without
  // recursion: a caller that allows far deeper text than kMaxDepth gets it whole.
  auto r = parse(nested(100000, "arrays"), 200000);
  // With a bound above the text's 100000 levels, the parse succeeds and the top value is an array.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_array());
}

TEST(JsonWriter, PrettyAndCompactForms) {
  Json j;
  // Keys keep insertion order in both forms. pretty indents by two spaces and puts each array
  // element on its own line, but writes an empty array as []. The slash and é are written as they
  // are, while the quote and the newline are escaped.
  j["id"] = 3;
  j["text"] = "a\"b\n/é";
  j["tags"] = Json::array();
  j["nested"] = {{"z", 1}, {"a", true}};
  j["list"] = {1, 2};
  // NaN and infinity have no JSON form, so both are written as null.
  j["nan"] = std::nan("");
  j["inf"] = number(std::numeric_limits<double>::infinity());
  // to_json of an enumeration gives its name from EnumNames.
  j["color"] = to_json(Color::DarkBlue);
  EXPECT_EQ(pretty(j),
            "{\n"
            "  \"id\": 3,\n"
            "  \"text\": \"a\\\"b\\n/é\",\n"
            "  \"tags\": [],\n"
            "  \"nested\": {\n"
            "    \"z\": 1,\n"
            "    \"a\": true\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"nan\": null,\n"
            "  \"inf\": null,\n"
            "  \"color\": \"dark_blue\"\n"
            "}");
  EXPECT_EQ(compact(j),
            R"({"id":3,"text":"a\"b\n/é","tags":[],"nested":{"z":1,"a":true},"list":[1,2],"nan":null,"inf":null,"color":"dark_blue"})");
}

TEST(JsonWriter, InvalidUtf8InAStringDoesNotThrow) {
  // The byte 0xff cannot appear in UTF-8, so compact writes the three bytes shown in its place
  // instead of throwing.
  Json j = std::string("a\xff");
  EXPECT_EQ(compact(j), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonWriter, RoundTripKeepsU64AndOrder) {
  // Parsing then writing gives back the same bytes: the largest u64 stays an integer, and the keys
  // stay in source order, b before a.
  auto parsed = parse(R"({"b":18446744073709551615,"a":[1.5,-2]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(compact(*parsed), R"({"b":18446744073709551615,"a":[1.5,-2]})");
}

// Objects past the few keys that are searched in order carry an index: its answers must
// stay those of the ordered list through every change.
TEST(JsonObject, AWideObjectKeepsItsOrderAndFindsEveryKey) {
  // Keys in no sorted order, as a stored file or a request may hold them.
  auto key = [](int i) { return "k" + std::to_string((i * 7919) % 5003); };
  // Builds a 5003-key object. 7919 and 5003 share no factor, so key(i) for i from 0 to 5002 gives
  // k0 to k5002 once each, in scrambled order; for example, key(1) is k2916.
  std::string text = "{";
  for (int i = 0; i < 5003; ++i) text += (i ? ",\"" : "\"") + key(i) + "\":" + std::to_string(i);
  text += "}";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed);
  Json& j = *parsed;
  EXPECT_EQ(compact(j), text) << "the keys' order, hence the bytes, are kept";
  for (int i = 0; i < 5003; ++i) ASSERT_EQ(j.at(key(i)), i) << key(i);
  // Keys only go up to k5002, so k5003 is absent.
  EXPECT_FALSE(j.contains("k5003"));
  EXPECT_EQ(j.count("k17"), 1u);
  // Adding key(2500) a second time before the closing brace puts a duplicate deep inside a wide
  // object, and parse still refuses it.
  EXPECT_FALSE(parse(text.substr(0, text.size() - 1) + ",\"" + key(2500) + "\":0}")) << "a duplicate far in";

  // Taking keys out keeps the others in order and still found.
  EXPECT_EQ(j.erase(key(0)), 1u);
  EXPECT_EQ(j.erase(key(0)), 0u);
  // Removes the 1000 keys starting at key(2000), which are those for i from 2000 to 2999. That
  // leaves 5003 - 1 - 1000 = 4002 keys.
  j.erase(j.find(key(2000)), std::next(j.find(key(2000)), 1000));
  EXPECT_EQ(j.size(), 4002u);
  int expected = 1;
  // Walking in order must give i from 1 to 1999 and then 3000 to 5002, with each key still found
  // by lookup.
  for (auto it = j.begin(); it != j.end(); ++it, ++expected) {
    if (expected == 2000) expected = 3000;
    ASSERT_EQ(it.key(), key(expected));
    ASSERT_EQ(j[key(expected)], expected);
  }
  EXPECT_FALSE(j.contains(key(2500)));

  // A new key goes last; one already there keeps its place and takes the new value.
  j["new"] = 1;
  // Assigning to an existing key changes only its value. key(1), which is first since key(0) was
  // erased, stays first and now holds -1.
  j[key(1)] = -1;
  EXPECT_EQ(j.begin().key(), key(1));
  EXPECT_EQ(j.begin().value(), -1);
  EXPECT_EQ((--j.end()).key(), "new");
  // emplace on an existing key reports false and leaves the value at 5.
  EXPECT_FALSE(j.emplace(key(5), 0).second);
  EXPECT_EQ(j[key(5)], 5);

  // Copies compare as ordered lists; down to a few keys and up again, the answers hold.
  Json copy = j;
  EXPECT_EQ(copy, j);
  Json reordered = Json::object();
  reordered["b"] = 1;
  reordered["a"] = 2;
  // Equality also compares order, so the same pairs in a different order are unequal.
  EXPECT_NE(reordered, (Json{{"a", 2}, {"b", 1}}));
  // Shrinks the object to its first three keys. The 100 keys added next must then be found
  // alongside the old ones.
  j.erase(std::next(j.begin(), 3), j.end());
  EXPECT_EQ(compact(j), "{\"" + key(1) + "\":-1,\"" + key(2) + "\":2,\"" + key(3) + "\":3}");
  for (int i = 0; i < 100; ++i) j["x" + std::to_string(i)] = i;
  EXPECT_EQ(j["x99"], 99);
  EXPECT_EQ(j[key(3)], 3);
  // The 3 kept keys plus the 100 added ones.
  EXPECT_EQ(j.size(), 103u);
}

}  // namespace
}  // namespace tavlo::core::json
