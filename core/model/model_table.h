// The three model files the application works with: two speech models and the cleanup
// language model. The table is part of the program; nothing about it is read at run time.
// Each row pins the published file by its SHA-256 digest, which alone decides whether a
// downloaded or copied file is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/json/reader.h"

namespace tavlo::core::model {

// One byte, in table order; every list of models follows this order.
enum class ModelKind : std::uint8_t { asr_base = 0, asr_small = 1, cleanup_half = 2 };

inline constexpr std::array<ModelKind, 3> kAllKinds{ModelKind::asr_base, ModelKind::asr_small,
                                                    ModelKind::cleanup_half};

struct ModelEntry {
  std::string_view url;        // HTTPS location of the published file
  std::string_view file_name;  // name under the models folder
  std::string_view sha256;     // pinned digest, 64 lower-case hex digits
  std::uint64_t size;          // expected size; the total while nothing better is known
  ModelKind kind;
  bool in_resources;           // the application package may carry a copy
};

// The row of `kind`: asr_base the first, asr_small the second, anything else the third.
const ModelEntry& entry(ModelKind kind);

// The whole table in order.
const std::array<ModelEntry, 3>& table();

std::string_view kind_name(ModelKind kind);

}  // namespace tavlo::core::model

template <>
struct tavlo::core::json::EnumNames<tavlo::core::model::ModelKind> {
  static constexpr std::array<std::pair<tavlo::core::model::ModelKind, std::string_view>, 3> names{{
      {tavlo::core::model::ModelKind::asr_base, "asr_base"},
      {tavlo::core::model::ModelKind::asr_small, "asr_small"},
      {tavlo::core::model::ModelKind::cleanup_half, "cleanup_half"},
  }};
};
