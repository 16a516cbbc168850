#include "core/templates/template_kind.h"

#include <charconv>

#include "core/text/ascii.h"

namespace tavlo::core::templates {

std::optional<TemplateKind> from_extension(std::string_view extension) {
  if (text::eq_ignore_ascii_case(extension, "docx")) return TemplateKind::Docx;
  if (text::eq_ignore_ascii_case(extension, "txt")) return TemplateKind::Text;
  return std::nullopt;
}

std::optional<std::uint64_t> stored_file_id(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || !from_extension(file_name.substr(dot + 1))) return std::nullopt;
  const auto stem = file_name.substr(0, dot);
  if (stem.empty() || stem.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), id);
  if (ec != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
  return id;
}

bool is_supported_extension(std::string_view file_name) { return stored_file_id(file_name).has_value(); }

}  // namespace tavlo::core::templates
