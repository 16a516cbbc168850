// Text made safe to stand inside a URL.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::core::text {

// Every byte but the unreserved characters of RFC 3986 as %XX (upper-case hex), so a space
// is "%20", never "+", and the result is always one path segment or one query value.
std::string percent_encode(std::string_view text);

}  // namespace tavlo::core::text
