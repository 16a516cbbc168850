// The configuration compiled into the application: product name, version, identifier and
// the embedded front-end assets. Pages are served without a content security policy; both
// windows may call every command and listen to every event.
#pragma once

#include <string>

#include "app/bridge/asset_table.h"

namespace tavlo::app::shell {

struct AppContext {
  std::string product_name = "Tavlo";
  std::string version = "0.1.0";
  std::string identifier = "com.tavlo.tavlo";
  bridge::AssetTable assets{bridge::AssetIndex{}};
};

// Panics when the compiled configuration is inconsistent (never because of user data): a
// version that is not semantic, or an asset table whose index does not find its own entries.
AppContext build_app_context(const bridge::AssetIndex& front_end = {});

}  // namespace tavlo::app::shell
