/*
 * Converts sample formats to and from their names through one table, so both directions stay in
 * step.
 */
#include "audio/input.h"

#include <array>
#include <utility>

namespace tavlo::audio {

namespace {

constexpr std::array<std::pair<SampleFormat, std::string_view>, 10> kFormatNames{{
    {SampleFormat::I8, "I8"},
    {SampleFormat::I16, "I16"},
    {SampleFormat::I32, "I32"},
    {SampleFormat::I64, "I64"},
    {SampleFormat::U8, "U8"},
    {SampleFormat::U16, "U16"},
    {SampleFormat::U32, "U32"},
    {SampleFormat::U64, "U64"},
    {SampleFormat::F32, "F32"},
    {SampleFormat::F64, "F64"},
}};

}  // namespace

// A value absent from the table gives "?".
std::string_view sample_format_name(SampleFormat format) {
  for (const auto& [f, name] : kFormatNames) {
    if (f == format) return name;
  }
  return "?";
}

// Matching is exact and case-sensitive: "f32" is not found and gives no format.
std::optional<SampleFormat> parse_sample_format(std::string_view name) {
  for (const auto& [f, n] : kFormatNames) {
    if (n == name) return f;
  }
  return std::nullopt;
}

}  // namespace tavlo::audio
