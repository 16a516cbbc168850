// The values the DOCX fuzz targets fill in: names the seeds use, each value holding what the
// filler must escape or drop (markup, references, characters XML forbids, bytes that are no
// UTF-8), one empty, one that looks like a placeholder itself.
#pragma once

#include <string>

#include "core/templates/placeholders.h"

namespace tavlo::fuzz {

inline const core::templates::Values& docx_values() {
  static const core::templates::Values values{
      {"a", "A & B <c/> \"d\" 'e' ]]> &amp; &#0;"},
      {"name", std::string("N\x01\x0b\x1f\x7f\xEF\xBF\xBE\xFF\xC3", 10) + std::string(1, '\0') + "\r\n\t end"},
      {"x", ""},
      {"client", "{{a}}"},
  };
  return values;
}

}  // namespace tavlo::fuzz
