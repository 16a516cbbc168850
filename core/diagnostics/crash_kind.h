// The kind of a crash report, the value of its "kind" field.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/json/reader.h"

namespace tavlo::core::diagnostics {

enum class CrashKind : std::uint8_t {
  Panic = 0,       // a panic caught by the panic hook
  WorkerExit = 1,  // the local language-model worker ended during a request
};

}  // namespace tavlo::core::diagnostics

namespace tavlo::core::json {
template <>
struct EnumNames<diagnostics::CrashKind> {
  static constexpr std::array names{
      std::pair{diagnostics::CrashKind::Panic, std::string_view("panic")},
      std::pair{diagnostics::CrashKind::WorkerExit, std::string_view("worker_exit")}};
};
}  // namespace tavlo::core::json
