// Output file names of a bulk generation: a user-typed pattern filled with one row's values,
// made safe to create inside the chosen folder, then made distinct within the run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/templates/placeholders.h"

namespace tavlo::core::templates {

// The pattern filled with `values`; every run of NUL, space, " * / : < > ? \ | becomes one
// space; trimmed; "Untitled" when nothing remains; ".<extension>" appended unless the name
// already ends with it (ASCII case ignored). The result always names a file directly inside
// the destination folder: it holds no separator or NUL, is never "." or "..", never begins
// with "..", never has an empty stem and never names a reserved device (CON, NUL, COM1, ...),
// which gets "_" after its stem.
std::string build_filename(std::string_view pattern, const Values& values, std::string_view extension);

// The names in the same order, made distinct without regard to case (full Unicode case
// folding): a repeat gets " (2)", " (3)", ... before its last dot (a leading dot does not
// count), always counted from the name as given.
std::vector<std::string> dedupe_filenames(const std::vector<std::string>& names);

}  // namespace tavlo::core::templates
