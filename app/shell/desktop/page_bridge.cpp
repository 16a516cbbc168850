#include "app/shell/desktop/page_bridge.h"

#include "core/json/json.h"

namespace tavlo::app::shell::desktop {

std::string bridge_script(std::string_view label, std::string_view token, std::string_view base) {
  using core::json::Json;
  const Json bridge{{"label", std::string(label)}, {"token", std::string(token)}, {"base", std::string(base)}};
  // The origin check repeats the user script's allow list, whose patterns cannot name a port.
  return "(function () {\n"
         "  var bridge = " + core::json::compact(bridge) + ";\n"
         "  if (window.location.origin !== bridge.base) return;\n"
         "  Object.defineProperty(window, \"" + std::string(kPageGlobal) + "\", {\n"
         "    value: Object.freeze(bridge), writable: false, enumerable: false, configurable: false\n"
         "  });\n"
         "})();\n";
}

bool navigation_allowed(std::string_view base, std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  // A blob made by the page itself carries the page's origin after the scheme.
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  // The origin ends where the path, query or fragment begins; anything else after the port
  // (another digit, "@", ".") names another origin.
  if (!uri.starts_with(base)) return false;
  const std::string_view rest = uri.substr(base.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace tavlo::app::shell::desktop
