// A string value written exactly as pretty() and compact() write it, without building a Json
// value: for writers that emit a stored file straight from their records.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::core::json {

// Appends `s` as a quoted JSON string: quote, backslash and the C0 controls escaped (\b \f \n
// \r \t, the rest as \u00xx), everything else as is. Text that is not UTF-8 gets U+FFFD for
// its broken sequences, exactly as the Json writers replace them.
void append_quoted(std::string& out, std::string_view s);

}  // namespace tavlo::core::json
