// The configuration compiled into the application: product name, version, identifier and
// the embedded front-end assets.
#pragma once

#include <string>

#include "app/bridge/asset_table.h"

namespace tavlo::app::shell {

struct AppContext {
  std::string product_name = "Tavlo";
  std::string version = "0.1.0";
  std::string identifier = "com.tavlo.tavlo";
  bridge::AssetTable assets{{}};
};

// Panics when the compiled configuration is inconsistent (never because of user data).
AppContext build_app_context();

}  // namespace tavlo::app::shell
