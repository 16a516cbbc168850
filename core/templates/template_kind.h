// What a fill-in template file is (DOCX or plain text), and which files of the templates
// folder are stored templates: "<decimal u64 id>.<docx|txt>", under the payload label
// "template/<id>".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json/reader.h"

namespace tavlo::core::templates {

enum class TemplateKind { Docx, Text };

// "docx" gives Docx, "txt" gives Text, ASCII letter case ignored; nothing for anything else.
std::optional<TemplateKind> from_extension(std::string_view extension);

// The id of a stored template file, the extension being the text after the last "."; nothing
// for any other name.
std::optional<std::uint64_t> stored_file_id(std::string_view file_name);
bool is_supported_extension(std::string_view file_name);

}  // namespace tavlo::core::templates

namespace tavlo::core::json {
template <>
struct EnumNames<templates::TemplateKind> {
  static constexpr std::array names{std::pair{templates::TemplateKind::Docx, std::string_view("docx")},
                                    std::pair{templates::TemplateKind::Text, std::string_view("text")}};
};
}  // namespace tavlo::core::json
