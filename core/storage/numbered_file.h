// Payload files named by their item's id: "<digits>.<extension>".
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavlo::core::storage {

// The id of a file named "<id>.<extension>" whose extension `accepts` takes; none for any other
// name. The id is a decimal number, which may carry a leading plus sign ("+7.txt" is id 7);
// digits only after it: from_chars alone would take no sign but stop early on "12a".
template <class Accepts>
std::optional<std::uint64_t> numbered_file_id(std::string_view file_name, Accepts accepts) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || !accepts(file_name.substr(dot + 1))) return std::nullopt;
  auto stem = file_name.substr(0, dot);
  if (stem.starts_with('+')) stem.remove_prefix(1);
  if (stem.empty() || stem.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), id);
  if (ec != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return id;
}

}  // namespace tavlo::core::storage
