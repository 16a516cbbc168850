// The id a store gives its next record: one more than the largest in use, 0 when there is
// none. Ids come from files, so the largest can be the maximum already; then no id is left,
// since wrapping would hand out 0 again and repeating the maximum would give two records one
// id (a removal by id then takes both).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace tavlo::core {

template <class Records, class Record>
std::optional<std::uint64_t> id_after_largest(const Records& records, std::uint64_t Record::*id) {
  std::optional<std::uint64_t> largest;
  for (const auto& r : records)
    if (!largest || r.*id > *largest) largest = r.*id;
  if (!largest) return 0;
  if (*largest == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return *largest + 1;
}

}  // namespace tavlo::core
