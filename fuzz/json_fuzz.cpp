// The strict JSON reader and the typed readers that every stored file and command argument goes
// through, on arbitrary text. parse() must accept or refuse without a fault; an accepted
// document must write out (both forms) and parse back to the same document; reading it as a
// stored record, or any value in it as a field type, must give a value or a ReadError and
// nothing else: any other exception would escape a store load or a command as a panic.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/settings/settings.h"
#include "core/tasks/task_store.h"
#include "fuzz/expect.h"
#include "fuzz/stores.h"

namespace {

namespace json = tavlo::core::json;
using json::Json;

// Enough of a large document to reach every kind of node, without making big inputs slow.
constexpr std::size_t kNodesProbed = 256;
constexpr std::size_t kKeysProbed = 16;

void expect_written_forms_read_back(const Json& doc) {
  const std::string compact = json::compact(doc);
  auto again = json::parse(compact);
  TAVLO_FUZZ_EXPECT(again.has_value());
  TAVLO_FUZZ_EXPECT(json::compact(*again) == compact);
  auto from_pretty = json::parse(json::pretty(doc));
  TAVLO_FUZZ_EXPECT(from_pretty.has_value());
  TAVLO_FUZZ_EXPECT(json::compact(*from_pretty) == compact);
}

template <class T>
std::optional<T> try_get(const Json& v) {
  try {
    return json::get<T>(v, "value");
  } catch (const json::ReadError&) {
    return std::nullopt;
  }
}

// An integer field takes exactly the integers in its type's range, as the same number: no
// fraction or exponent form, no wrap-around, no sign lost.
template <class T>
void expect_integer_kind(const Json& v, std::optional<__int128> exact) {
  const auto got = try_get<T>(v);
  const bool fits = exact && *exact >= static_cast<__int128>(std::numeric_limits<T>::min()) &&
                    *exact <= static_cast<__int128>(std::numeric_limits<T>::max());
  TAVLO_FUZZ_EXPECT(got.has_value() == fits);
  if (got) TAVLO_FUZZ_EXPECT(static_cast<__int128>(*got) == *exact);
}

void probe_value(const Json& v) {
  std::optional<__int128> exact;
  if (v.is_number_unsigned()) exact = v.get<std::uint64_t>();
  else if (v.is_number_integer()) exact = v.get<std::int64_t>();
  expect_integer_kind<std::uint8_t>(v, exact);
  expect_integer_kind<std::int32_t>(v, exact);
  expect_integer_kind<std::uint32_t>(v, exact);
  expect_integer_kind<std::int64_t>(v, exact);
  expect_integer_kind<std::uint64_t>(v, exact);
  expect_integer_kind<std::size_t>(v, exact);

  TAVLO_FUZZ_EXPECT(try_get<bool>(v).has_value() == v.is_boolean());
  TAVLO_FUZZ_EXPECT(try_get<std::string>(v).has_value() == v.is_string());
  TAVLO_FUZZ_EXPECT(try_get<double>(v).has_value() == v.is_number());
  TAVLO_FUZZ_EXPECT(try_get<std::optional<std::string>>(v).has_value() == (v.is_null() || v.is_string()));
  (void)try_get<std::vector<std::string>>(v);
  (void)try_get<std::vector<std::uint64_t>>(v);
  (void)try_get<tavlo::core::settings::Language>(v);
  (void)try_get<tavlo::core::tasks::Recurrence>(v);
  (void)try_get<std::optional<tavlo::core::settings::HotkeyChoice>>(v);
}

// The three ways a record reads a field, on keys that are there and on one that is not.
void probe_object(const Json& object) {
  const json::ObjectReader r(object, "doc");
  std::size_t probed = 0;
  for (const auto& [key, value] : object.items()) {
    if (probed++ == kKeysProbed) break;
    TAVLO_FUZZ_EXPECT(r.has(key));
    TAVLO_FUZZ_EXPECT(r.required<Json>(key) == value);
    try {
      const auto text = r.optional<std::string>(key);
      TAVLO_FUZZ_EXPECT(text.has_value() == value.is_string());
    } catch (const json::ReadError&) {
      TAVLO_FUZZ_EXPECT(!value.is_null() && !value.is_string());
    }
    try {
      (void)r.defaulted<std::uint32_t>(key, 7);
    } catch (const json::ReadError&) {
    }
  }
  const std::string absent = "\x01not a key of this object";
  if (!object.contains(absent)) {
    TAVLO_FUZZ_EXPECT(!r.has(absent));
    TAVLO_FUZZ_EXPECT(r.defaulted<std::uint64_t>(absent, 7) == 7);
    TAVLO_FUZZ_EXPECT(!r.optional<bool>(absent).has_value());
    bool refused = false;
    try {
      (void)r.required<std::string>(absent);
    } catch (const json::ReadError&) {
      refused = true;
    }
    TAVLO_FUZZ_EXPECT(refused);
  }
}

void probe_nodes(const Json& doc) {
  std::deque<const Json*> queue{&doc};
  for (std::size_t seen = 0; !queue.empty() && seen < kNodesProbed; ++seen) {
    const Json& v = *queue.front();
    queue.pop_front();
    probe_value(v);
    if (v.is_object()) {
      probe_object(v);
    } else {
      bool refused = false;
      try {
        json::ObjectReader r(v, "doc");
      } catch (const json::ReadError&) {
        refused = true;
      }
      TAVLO_FUZZ_EXPECT(refused);
    }
    if (v.is_structured())
      for (const auto& child : v) queue.push_back(&child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::parse(text);
  if (!doc) return 0;
  expect_written_forms_read_back(*doc);
  probe_nodes(*doc);
  tavlo::fuzz::for_each_store([&]<class T>() {
    if (auto value = json::read_value<T>(*doc)) tavlo::fuzz::expect_stored_form_reads_back(*value);
  });
  return 0;
}
