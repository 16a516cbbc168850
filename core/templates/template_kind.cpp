/*
 * Maps a template file's extension to its kind and, through the numbered-file helper, decides
 * which stored file names are templates and reads their id. is_supported_extension is only the yes
 * or no of stored_file_id.
 */
#include "core/templates/template_kind.h"

#include "core/storage/numbered_file.h"
#include "core/text/ascii.h"

namespace tavlo::core::templates {

std::optional<TemplateKind> from_extension(std::string_view extension) {
  if (text::eq_ignore_ascii_case(extension, "docx")) return TemplateKind::Docx;
  if (text::eq_ignore_ascii_case(extension, "txt")) return TemplateKind::Text;
  return std::nullopt;
}

std::optional<std::uint64_t> stored_file_id(std::string_view file_name) {
  return storage::numbered_file_id(file_name, [](std::string_view extension) { return from_extension(extension).has_value(); });
}

bool is_supported_extension(std::string_view file_name) { return stored_file_id(file_name).has_value(); }

}  // namespace tavlo::core::templates
