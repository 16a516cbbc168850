// What a page of the bridge gets in a desktop window, and where it may go.
//
// Each window's page finds, before any of its own scripts runs,
//
//   window.__TAVLO__ = { label: "main" | "kobu_bar", token: "<64 hex digits>",
//                        base: "http://127.0.0.1:<port>" }
//
// (read-only, not enumerable), the same object the tests inject into a browser for the
// headless mode. It is given to the top frame only, and only while the page is on the
// bridge's own origin; the token is never part of a URL. A window navigates only within the
// bridge's origin (and to the empty documents frames start with); everything else is refused
// and nothing opens a new window.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::app::shell::desktop {

inline constexpr std::string_view kPageGlobal = "__TAVLO__";

// The script that defines the global for a window `label` of the bridge at `base`
// ("http://127.0.0.1:<port>", no trailing slash).
std::string bridge_script(std::string_view label, std::string_view token, std::string_view base);

// Whether a window of the bridge at `base` may load `uri`.
bool navigation_allowed(std::string_view base, std::string_view uri);

}  // namespace tavlo::app::shell::desktop
