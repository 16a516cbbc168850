// An optional value as the stored and reply forms write it: the value itself, or null when
// it is absent (never a missing key).
#pragma once

#include <optional>

#include "core/json/json.h"

namespace tavlo::core::json {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace tavlo::core::json
