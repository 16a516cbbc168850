/*
 * Publishes the bridge's port and token as compact JSON in bridge.json under the runtime folder,
 * written atomically, and returns that file's path.
 */
#include "app/shell/runtime_file.h"

#include "app/base/runtime_dir.h"
#include "core/json/json.h"
#include "core/storage/atomic_write.h"

namespace tavlo::app::shell {

namespace fs = std::filesystem;

core::Result<fs::path> write_bridge_file(int port, const std::string& token) {
  auto dir = base::runtime_dir();
  // Without a runtime folder nothing is written; its error passes on unchanged.
  if (!dir) return core::Err(dir.error());
  const fs::path target = *dir / "bridge.json";
  const std::string body = core::json::compact(core::json::Json{{"port", port}, {"token", token}});
  if (auto written = core::storage::write_atomic(target, core::crypto::Bytes(body.begin(), body.end())); !written)
    return core::Err("cannot write " + target.string() + ": " + written.error().text());
  return target;
}

}  // namespace tavlo::app::shell
