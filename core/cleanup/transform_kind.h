// The text transforms a user can ask for over selected text. Stored with history entries,
// so the JSON names are part of the file format.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "core/json/reader.h"

namespace tavlo::core::cleanup {

// Declaration order indexes the prompt tables.
enum class TransformKind { Bullets, Shorten, Actions, Email, EmailReply, TranslateEs, TranslateEn };

}  // namespace tavlo::core::cleanup

namespace tavlo::core::json {

template <>
struct EnumNames<cleanup::TransformKind> {
  using K = cleanup::TransformKind;
  static constexpr std::array<std::pair<K, std::string_view>, 7> names{{
      {K::Bullets, "bullets"},
      {K::Shorten, "shorten"},
      {K::Actions, "actions"},
      {K::Email, "email"},
      {K::EmailReply, "email_reply"},
      {K::TranslateEs, "translate_es"},
      {K::TranslateEn, "translate_en"},
  }};
};

}  // namespace tavlo::core::json
