// The command argument reader on any call the front end could make. The first byte picks the
// command from the command table, the rest is the request body, turned into arguments the way
// the transport does it. check_arguments must accept or refuse without a fault, and a refusal
// must name the command; once it accepts, every declared key must read through Args with the
// type the table declares, as the handlers read them, without an error: a handler has no way
// to answer a read failure after the state has begun to change.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/registry/arguments.h"
#include "app/bridge/registry/command_table.h"
#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/model/model_table.h"
#include "core/settings/settings.h"
#include "core/tasks/task_store.h"
#include "fuzz/expect.h"
#include "fuzz/stores.h"

namespace {

namespace bridge = tavlo::app::bridge;
namespace core = tavlo::core;
using core::json::Json;

// As the transport does it: an empty body is no arguments, one that does not parse travels as
// a string, which the check refuses.
Json arguments_of(std::string_view body) {
  if (body.empty()) return Json::object();
  auto parsed = core::json::parse(body);
  return parsed ? std::move(*parsed) : Json(std::string(body));
}

template <class T>
void read_as(const bridge::Args& args, const bridge::ArgDecl& declared) {
  try {
    if (declared.optional) (void)args.optional<T>(declared.key);
    else (void)args.get<T>(declared.key);
  } catch (const core::json::ReadError& e) {
    std::fprintf(stderr, "%s: %s\n", std::string(args.cmd().name).c_str(), e.what());
    TAVLO_FUZZ_FAIL("an accepted argument does not read with its declared type");
  }
}

void read_text_map(const Json& map) {
  for (const auto& [key, item] : map.items()) (void)core::json::get<std::string>(item, key);
}

void read_declared(const bridge::Args& args, const bridge::ArgDecl& declared) {
  using bridge::Arg;
  switch (declared.type) {
    case Arg::Text: return read_as<std::string>(args, declared);
    case Arg::U64: return read_as<std::uint64_t>(args, declared);
    case Arg::I32: return read_as<std::int32_t>(args, declared);
    case Arg::U32: return read_as<std::uint32_t>(args, declared);
    case Arg::Usize: return read_as<std::size_t>(args, declared);
    case Arg::F64: return read_as<double>(args, declared);
    case Arg::Bool: return read_as<bool>(args, declared);
    case Arg::TextList: return read_as<std::vector<std::string>>(args, declared);
    case Arg::ModelKind: return read_as<core::model::ModelKind>(args, declared);
    case Arg::Language: return read_as<core::settings::Language>(args, declared);
    case Arg::Provider: return read_as<core::settings::CloudProviderKind>(args, declared);
    case Arg::Recurrence: return read_as<core::tasks::Recurrence>(args, declared);
    case Arg::TextMap: {
      const Json& map = args.value(declared.key);
      if (!map.is_null()) read_text_map(map);
      return;
    }
    case Arg::TextMapList: {
      const Json& rows = args.value(declared.key);
      if (!rows.is_null())
        for (const auto& row : rows) read_text_map(row);
      return;
    }
    case Arg::Object: {
      // The record is the handler's to read (and to refuse); what it accepts is saved as is.
      if (auto settings = core::json::read_value<core::settings::Settings>(args.value(declared.key)))
        tavlo::fuzz::expect_stored_form_reads_back(*settings);
      return;
    }
    case Arg::CloudAskChoice: {
      const Json& v = args.value(declared.key);
      if (v.is_null()) return;
      const std::string& name = v.is_string() ? v.get_ref<const std::string&>() : v.begin().key();
      const auto& names = bridge::enum_names(declared.type);
      TAVLO_FUZZ_EXPECT(std::find(names.begin(), names.end(), name) != names.end());
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& table = bridge::command_table();
  const bridge::CommandSpec& cmd = table[data[0] % table.size()];
  const Json args = arguments_of({reinterpret_cast<const char*>(data) + 1, size - 1});

  const auto checked = bridge::check_arguments(cmd, args);
  if (!checked) {
    TAVLO_FUZZ_EXPECT(checked.error().find("`" + std::string(cmd.name) + "`") != std::string::npos);
    return 0;
  }
  const bridge::Args reader(cmd, args);
  for (const auto& declared : cmd.args) read_declared(reader, declared);
  return 0;
}
