/*
 * Builds the compiled-in application configuration. It panics before any asset is served if the
 * version or the embedded asset index is inconsistent.
 */
#include "app/shell/app_context.h"

#include <regex>

#include "app/base/panic.h"

namespace tavlo::app::shell {

AppContext build_app_context(const bridge::AssetIndex& front_end) {
  AppContext c;
  static const std::regex semver(R"(\d+\.\d+\.\d+)");
  // The version is still the struct's default here, so this checks the compiled value: "0.1.0"
  // passes, while "0.1" would panic.
  if (!std::regex_match(c.version, semver)) base::panic("the application version is not a semantic version: " + c.version);
  // Spare slots of the perfect hash hold no entry.
  for (const auto& entry : front_end.slots)
    if (!entry.path.empty() && (!entry.path.starts_with('/') || front_end.find(entry.path) != &entry))
      base::panic("the embedded asset table does not find its own entry " + std::string(entry.path));
  // The table is built only after every occupied slot has passed the self-lookup check above.
  c.assets = bridge::AssetTable(front_end);
  return c;
}

}  // namespace tavlo::app::shell
